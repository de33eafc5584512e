// The open dialog of the page's dialog facility: the options read from the
// call's arguments ({"options": {...}}) and the native file chooser that
// answers the call. Called by the facilities (facilities.h); event-loop thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/invocation.h"

typedef struct _GtkWindow GtkWindow;

namespace qd {

struct FileDialogFilter {
  std::optional<std::string> name;
  std::vector<std::string> patterns;  // "*.<extension>", or "*" for every file
};

struct FileDialogOptions {
  bool multiple = false;
  bool directory = false;
  std::string title;  // "Open File" or "Open Folder" unless the call names one
  std::optional<std::string> default_path;
  std::vector<FileDialogFilter> filters;  // none for a folder
};

// Reads the options; what is missing or of the wrong type keeps its default.
FileDialogOptions file_dialog_options(const nlohmann::json& args);

// Shows a modal chooser over `parent`. `reply` receives the chosen path (a JSON
// string), the list of paths when `multiple`, or null when cancelled.
void open_file_dialog(GtkWindow* parent, const FileDialogOptions& options, Reply reply);

}  // namespace qd
