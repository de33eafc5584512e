// The companion window's page: shows the state of Client.txt and of the Quorin connection,
// lets the player choose Client.txt and pair with a Quorin server, acts on pairing links and
// keeps a short activity log. It reaches the program only through the shell's script bridge:
// the three companion commands and three shell facility commands (file dialog, the latest
// pairing link, event subscription). Nothing is kept across launches; everything shown after
// a launch comes from "divediziz_status", asked for at load and every 2000 ms.

const bridge = window.__QUORIN_BRIDGE__;

const STATUS_INTERVAL_MS = 2000;
const ACTIVITY_LIMIT = 1200;
const CONNECTED = "Connected to Quorin";
const LINK_PROTOCOL = "quorin-companion:";
const LINK_HOST = "pair";
const NEW_LINK_EVENT = "deep-link://new-url";
const LOG_DIALOG_OPTIONS = {
  multiple: false,
  directory: false,
  filters: [{ name: "Path of Exile log", extensions: ["txt"] }],
};

const element = (id) => document.getElementById(id);
const fileState = element("file-state");
const quorinState = element("quorin-state");
const fileTile = fileState.parentElement;
const quorinTile = quorinState.parentElement;
const logPath = element("log-path");
const chooseLog = element("choose-log");
const connectionSummary = element("connection-summary");
const connectedServerUrl = element("connected-server-url");
const connectionStatus = element("connection-status");
const connectionDetail = element("connection-detail");
const connectionSettings = element("connection-settings");
const pairingForm = element("pairing-form");
const serverField = element("server-url");
const codeField = element("pairing-code");
const claimButton = element("claim-pairing");
const pairingStatus = element("pairing-status");
const activityLog = element("activity-log");

let pairingInProgress = false;
let lastPairingError = null;
let settingsOpen = false;

// A failed call of the bridge, synchronous or not, always ends as a rejected promise.
async function invoke(command, args) {
  return bridge.invoke(command, args);
}

// The shell rejects with the command's JSON error value; a command's sentence is a string.
function errorText(error) {
  return String(error);
}

function isNonEmptyText(value) {
  return typeof value === "string" && value.length > 0;
}

function hasPairingError() {
  return isNonEmptyText(lastPairingError);
}

function appendActivity(message) {
  const time = new Date().toLocaleTimeString(undefined, {
    hour: "2-digit",
    minute: "2-digit",
    second: "2-digit",
  });
  const text = `${time}  ${message}\n${activityLog.textContent}`;
  activityLog.textContent = text.slice(0, ACTIVITY_LIMIT);
}

// The status refresh writes only what differs from the screen, so that a status that has not
// changed since the last query touches nothing and leaves the web view nothing to lay out or
// paint. The text is converted as the textContent setter converts it.
function setText(node, value) {
  const text = value == null ? "" : String(value);
  if (node.textContent !== text) {
    node.textContent = text;
  }
}

function setHidden(node, hidden) {
  if (node.hidden !== hidden) {
    node.hidden = hidden;
  }
}

function updatePairButton() {
  const disabled =
    pairingInProgress || serverField.value.trim() === "" || codeField.value.trim() === "";
  if (claimButton.disabled !== disabled) {
    claimButton.disabled = disabled;
  }
}

function showStatus(status) {
  const hasLogPath = isNonEmptyText(status.logPath);
  const paired = status.paired === true;
  const connected = paired && status.serverStatus === CONNECTED;

  setText(logPath, status.logPath ?? "No log file selected");
  setText(fileState, hasLogPath ? "READY" : "NEEDS FILE");
  fileTile.classList.toggle("ready", hasLogPath);

  if (serverField.value === "" && isNonEmptyText(status.serverUrl)) {
    serverField.value = status.serverUrl;
  }

  setHidden(pairingForm, paired && !settingsOpen && !hasPairingError());
  setHidden(connectionSummary, !paired);

  if (paired) {
    setText(connectedServerUrl, status.serverUrl ?? "");
    setText(connectionStatus, status.serverStatus);
    setText(quorinState, connected ? "CONNECTED" : "RECONNECTING");
    setText(
      connectionDetail,
      hasLogPath
        ? "Reading Client.txt and sending signals to your signed-in Quorin devices."
        : "Connected to your account. Choose Client.txt to start sending game signals.",
    );
  } else {
    setText(quorinState, "NOT PAIRED");
  }
  quorinTile.classList.toggle("ready", connected);

  updatePairButton();

  if (!pairingInProgress && !hasPairingError()) {
    setText(pairingStatus, status.serverStatus);
  }
}

async function refreshStatus() {
  let status;
  try {
    status = await invoke("divediziz_status", {});
  } catch (error) {
    fileState.textContent = "ERROR";
    appendActivity(`Could not read companion status: ${errorText(error)}`);
    return;
  }
  showStatus(status);
}

function fileName(path) {
  return path.slice(Math.max(path.lastIndexOf("\\"), path.lastIndexOf("/")) + 1);
}

async function chooseLogFile() {
  try {
    const path = await invoke("plugin:dialog|open", { options: LOG_DIALOG_OPTIONS });
    if (typeof path !== "string") {
      return;
    }
    await invoke("set_log_path", { path });
    appendActivity(`Selected ${fileName(path)}.`);
  } catch (error) {
    fileState.textContent = "ERROR";
    appendActivity(`Could not use Client.txt: ${errorText(error)}`);
    return;
  }
  await refreshStatus();
}

async function startPairing() {
  pairingInProgress = true;
  lastPairingError = null;
  claimButton.disabled = true;
  pairingStatus.textContent = "Pairing companion...";
  quorinState.textContent = "PAIRING";

  const claim = { serverUrl: serverField.value, pairingCode: codeField.value };
  let failure = null;
  try {
    await invoke("claim_pairing", claim);
  } catch (error) {
    failure = { text: errorText(error) };
  }

  if (failure === null) {
    codeField.value = "";
    lastPairingError = null;
    settingsOpen = false;
    connectionSettings.textContent = "Connection settings";
    appendActivity("Paired with Quorin successfully.");
    await refreshStatus();
  } else {
    lastPairingError = failure.text;
    pairingStatus.textContent = failure.text;
    appendActivity(`Pairing failed: ${failure.text}`);
  }

  pairingInProgress = false;
  updatePairButton();
}

function toggleSettings() {
  settingsOpen = !settingsOpen;
  connectionSettings.textContent = settingsOpen ? "Hide connection settings" : "Connection settings";
  refreshStatus();
}

// A link "quorin-companion://pair?serverUrl=...&pairingCode=..." fills both fields and pairs at
// once. Anything else is dropped without a word.
function handlePairingLink(text) {
  try {
    let url;
    try {
      url = new URL(text);
    } catch {
      return;
    }
    // For a scheme that is not special the parser keeps the host's case; a port or a missing
    // authority makes the host differ from "pair" as well.
    if (url.protocol !== LINK_PROTOCOL || url.host !== LINK_HOST) {
      return;
    }
    const serverUrl = url.searchParams.get("serverUrl");
    const pairingCode = url.searchParams.get("pairingCode");
    if (!isNonEmptyText(serverUrl) || !isNonEmptyText(pairingCode)) {
      return;
    }
    serverField.value = serverUrl;
    codeField.value = pairingCode;
    startPairing();
  } catch {
    // A link never reports a fault of its own; the pairing reports its outcome.
  }
}

function handlePairingLinks(links) {
  if (Array.isArray(links)) {
    links.forEach(handlePairingLink);
  }
}

serverField.addEventListener("input", updatePairButton);
codeField.addEventListener("input", updatePairButton);
chooseLog.addEventListener("click", () => {
  chooseLogFile();
});
claimButton.addEventListener("click", () => {
  startPairing();
});
connectionSettings.addEventListener("click", toggleSettings);

refreshStatus();
setInterval(refreshStatus, STATUS_INTERVAL_MS);
invoke("plugin:deep-link|get_current", {}).then(handlePairingLinks, () => {});
try {
  const handler = bridge.registerCallback((event) => handlePairingLinks(event?.payload));
  invoke("plugin:event|listen", {
    event: NEW_LINK_EVENT,
    target: { kind: "Any" },
    handler,
  }).catch(() => {});
} catch {
  // Without the subscription only later links are missed; nothing to tell the player.
}
