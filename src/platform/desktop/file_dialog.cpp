/*
 * Turns the page's dialog arguments into FileDialogOptions and shows a native file chooser built
 * from them. The answer goes out later from the chooser's "response" signal: the Reply and the
 * multiple flag travel to the handler in a heap Pending, which the handler's destroy notify frees,
 * and the handler drops the dialog's reference once it has answered.
 */
#include "platform/desktop/file_dialog.h"

#include <gtk/gtk.h>

#include <filesystem>

#include "platform/json_writer.h"

namespace qd {

namespace {

std::optional<std::string> string_member(const nlohmann::json& object, const char* name) {
  const nlohmann::json* value = json_member(object, name);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Only a real JSON true counts; "true" or 1 is false.
bool flag(const nlohmann::json& object, const char* name) {
  const nlohmann::json* value = json_member(object, name);
  return value && value->is_boolean() && value->get<bool>();
}

// The answer for the chosen files: null, one path, or a list of paths.
std::string chosen_files(GtkFileChooser* chooser, bool multiple) {
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  // Stays "null" for a single choice when no file came back.
  std::string out = "null";
  // With multiple the answer is always an array, "[]" when empty.
  if (multiple) {
    out.clear();
    JsonWriter writer(out);
    writer.begin_array();
    for (GSList* f = files; f; f = f->next) writer.string(static_cast<const char*>(f->data));
    writer.end_array();
  } else if (files) {
    out.clear();
    append_json_string(out, static_cast<const char*>(files->data));
  }
  // Frees both the list and each filename string.
  g_slist_free_full(files, g_free);
  return out;
}

}  // namespace

FileDialogOptions file_dialog_options(const nlohmann::json& args) {
  static const nlohmann::json kNone = nlohmann::json::object();
  const nlohmann::json* given = json_member(args, "options");
  // A missing or non-object "options" reads as an empty object, so every field keeps its default.
  const nlohmann::json& options = given && given->is_object() ? *given : kNone;

  FileDialogOptions result;
  result.multiple = flag(options, "multiple");
  result.directory = flag(options, "directory");
  result.title =
      string_member(options, "title").value_or(result.directory ? "Open Folder" : "Open File");
  result.default_path = string_member(options, "defaultPath");
  const nlohmann::json* filters = json_member(options, "filters");
  // A folder chooser never gets filters, and "filters" must be an array to be read.
  if (result.directory || !filters || !filters->is_array()) return result;
  for (const auto& entry : *filters) {
    // Entries that are not objects are skipped; an entry without usable extensions still adds a
    // filter with no patterns.
    if (!entry.is_object()) continue;
    FileDialogFilter filter;
    filter.name = string_member(entry, "name");
    const nlohmann::json* extensions = json_member(entry, "extensions");
    if (extensions && extensions->is_array()) {
      for (const auto& extension : *extensions) {
        if (!extension.is_string()) continue;
        const std::string& text = extension.get_ref<const std::string&>();
        // "png" becomes "*.png"; "*" stays as is and matches every file.
        filter.patterns.push_back(text == "*" ? "*" : "*." + text);
      }
    }
    result.filters.push_back(std::move(filter));
  }
  return result;
}

void open_file_dialog(GtkWindow* parent, const FileDialogOptions& options, Reply reply) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      options.title.c_str(), parent,
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple ? TRUE : FALSE);
  if (options.default_path) {
    std::filesystem::path start = *options.default_path;
    // An existing folder becomes the starting folder; any other path is given to the chooser as a
    // file name.
    if (std::filesystem::is_directory(start)) {
      gtk_file_chooser_set_current_folder(chooser, start.c_str());
    } else {
      gtk_file_chooser_set_filename(chooser, start.c_str());
    }
  }
  for (const FileDialogFilter& entry : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    if (entry.name) gtk_file_filter_set_name(filter, entry.name->c_str());
    for (const std::string& pattern : entry.patterns) {
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);

  struct Pending {
    Reply reply;
    bool multiple;
  };
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        // Only an accept reads the chosen files; cancel, close or any other response answers null.
        pending->reply.resolve(response == GTK_RESPONSE_ACCEPT
                                   ? chosen_files(GTK_FILE_CHOOSER(native), pending->multiple)
                                   : "null");
        // Drops the reference from gtk_file_chooser_native_new; when the dialog goes, its handler
        // goes with it and the destroy notify below deletes Pending.
        g_object_unref(native);
      }),
      new Pending{std::move(reply), options.multiple},
      [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags{});
  // Returns at once; the answer comes only through the response handler.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace qd
