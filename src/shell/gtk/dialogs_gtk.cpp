/*
 * Implements the dialogs on GTK 3. A message dialog gives each button its index as the response
 * id. A file dialog collects the chosen paths when it responds. show_items asks the file manager
 * and falls back to opening the folder. Each dialog keeps its callback in a heap record handed to
 * its signal handlers, and these make sure the answer is given once.
 */
#include "shell/gtk/dialogs_gtk.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <system_error>

#include "shell/gtk/gobject.h"
#include "shell/gtk/gtk_platform.h"
#include "shell/gtk/gtk_window.h"
#include "shell/gtk/launcher.h"

namespace morvane::shell::gtk {

namespace {

namespace fs = std::filesystem;

// Only GTK shell windows have a native window; null or any other Window gives nullptr, so the
// dialog becomes top-level.
GtkWindow* native(Window* window) {
  auto* shell_window = dynamic_cast<GtkShellWindow*>(window);
  return shell_window ? shell_window->gtk_window() : nullptr;
}

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning:
      return GTK_MESSAGE_WARNING;
    case MessageKind::Error:
      return GTK_MESSAGE_ERROR;
    case MessageKind::Info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

const char* icon_name(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning:
      return "dialog-warning";
    case MessageKind::Error:
      return "dialog-error";
    case MessageKind::Info:
      break;
  }
  return "dialog-information";
}

// GtkMessageDialog no longer draws an icon itself; put the kind's icon beside the text.
void add_icon(GtkMessageDialog* dialog, MessageKind kind) {
  GtkWidget* text = gtk_message_dialog_get_message_area(dialog);
  GtkWidget* row = gtk_widget_get_parent(text);
  // If the message area's parent is not a box, the dialog is shown without an icon.
  if (!GTK_IS_BOX(row)) return;
  GtkWidget* image = gtk_image_new_from_icon_name(icon_name(kind), GTK_ICON_SIZE_DIALOG);
  gtk_widget_set_valign(image, GTK_ALIGN_START);
  gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
  // Moved to index 0 so the icon comes before the text.
  gtk_box_reorder_child(GTK_BOX(row), image, 0);
  gtk_widget_show(image);
}

// Whatever ends the dialog answers once: a button, Esc, the close box, or the
// dialog being destroyed with its parent.
struct PendingMessage {
  MessageCallback answer;
  void finish(std::optional<std::size_t> pressed) {
    // exchange empties the callback first, so a second ending finds nothing to call.
    if (auto callback = std::exchange(answer, nullptr)) callback(pressed);
  }
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingMessage*>(data);
  std::optional<std::size_t> pressed;
  // Button indexes are the non-negative response ids set in show_message; GTK's own responses,
  // such as the delete-event one, are negative and read as dismissed.
  if (response >= 0) pressed = static_cast<std::size_t>(response);
  // The callback is taken before the dialog is destroyed, because destroying fires
  // on_message_destroy, which then finds it empty and does not answer again as dismissed.
  auto callback = std::exchange(pending->answer, nullptr);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (callback) callback(pressed);
}

// Answers a dialog destroyed without a response, for example together with its parent window.
void on_message_destroy(GtkWidget*, gpointer data) {
  static_cast<PendingMessage*>(data)->finish(std::nullopt);
}

// The record for one open file dialog; on_files_response takes it over, releases the chooser and
// answers.
struct PendingFiles {
  FileDialogCallback answer;
  GtkFileChooserNative* chooser;
  bool save;
  std::optional<std::string> default_extension;
};

std::vector<fs::path> chosen_files(GtkFileChooser* chooser) {
  std::vector<fs::path> paths;
  // The list and its strings are newly allocated; they are copied into paths and then freed.
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* item = names; item; item = item->next) {
    paths.emplace_back(static_cast<const char*>(item->data));
  }
  g_slist_free_full(names, g_free);
  return paths;
}

void on_files_response(GtkNativeDialog*, gint response, gpointer data) {
  // Owning the record here deletes it when the handler returns.
  std::unique_ptr<PendingFiles> pending(static_cast<PendingFiles*>(data));
  std::optional<std::vector<fs::path>> chosen;
  // Any other response, such as cancel or close, answers none.
  if (response == GTK_RESPONSE_ACCEPT) {
    chosen = chosen_files(GTK_FILE_CHOOSER(pending->chooser));
    // A typed name without an extension gets the first filter's, as the Windows dialog does.
    if (pending->save && pending->default_extension) {
      for (auto& path : *chosen) {
        // Only names with no extension get it: "report" with "pdf" becomes "report.pdf", while
        // "report.txt" stays as it is.
        if (!path.has_extension()) path += "." + *pending->default_extension;
      }
    }
    // An accept with no paths is reported as a cancel, so callers never get an empty list.
    if (chosen->empty()) chosen.reset();
  }
  // Disconnecting first keeps any later signal away from the record that is freed when this
  // handler returns.
  g_signal_handlers_disconnect_by_data(pending->chooser, pending.get());
  // Drops the reference taken by gtk_file_chooser_native_new; the chooser is not touched after
  // this.
  g_object_unref(pending->chooser);
  pending->answer(std::move(chosen));
}

// Single and multiple kinds share an action; show_file_dialog sets multiple selection on its own.
GtkFileChooserAction action_of(FileDialogKind kind) {
  switch (kind) {
    case FileDialogKind::OpenFolder:
    case FileDialogKind::OpenFolders:
      return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case FileDialogKind::Save:
      return GTK_FILE_CHOOSER_ACTION_SAVE;
    case FileDialogKind::OpenFile:
    case FileDialogKind::OpenFiles:
      break;
  }
  return GTK_FILE_CHOOSER_ACTION_OPEN;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& filter : filters) {
    GtkFileFilter* type = gtk_file_filter_new();
    gtk_file_filter_set_name(type, filter.name.c_str());
    // "*.*" means every file on Windows, names without a dot included.
    for (const auto& pattern : filter.patterns) {
      gtk_file_filter_add_pattern(type, pattern == "*.*" ? "*" : pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, type);
  }
}

void set_start(GtkFileChooser* chooser, const FileDialogSpec& spec) {
  std::error_code error;
  std::optional<fs::path> folder;
  if (spec.folder) {
    // A relative folder is resolved against the current directory.
    folder = fs::absolute(*spec.folder, error);
    if (!error) gtk_file_chooser_set_current_folder(chooser, folder->c_str());
  }
  if (!spec.file_name) return;
  // A save proposes file_name as the typed name; open dialogs preselect it only when it exists in
  // the starting folder.
  if (spec.kind == FileDialogKind::Save) {
    gtk_file_chooser_set_current_name(chooser, spec.file_name->c_str());
  } else if (folder && fs::exists(*folder / *spec.file_name, error)) {
    gtk_file_chooser_set_filename(chooser, (*folder / *spec.file_name).c_str());
  }
}

class GtkDialogs final : public Dialogs {
 public:
  void show_message(const MessageDialogSpec& spec, Window* parent,
                    MessageCallback answer) override {
    GtkWindow* owner = native(parent);
    // With an owner the dialog is modal and is destroyed with it, which on_message_destroy answers
    // as dismissed.
    const auto flags = owner ? GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT)
                             : GtkDialogFlags(0);
    // The "%s" format keeps percent signs in the text from being read as directives.
    GtkWidget* dialog = gtk_message_dialog_new(owner, flags, message_type(spec.kind),
                                               GTK_BUTTONS_NONE, "%s", spec.text.c_str());
    // A failed creation still answers once, as dismissed.
    if (!dialog) {
      answer(std::nullopt);
      return;
    }
    gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
    gtk_window_set_icon_name(GTK_WINDOW(dialog), icon_name(spec.kind));
    add_icon(GTK_MESSAGE_DIALOG(dialog), spec.kind);
    for (std::size_t i = 0; i < spec.buttons.size(); ++i) {
      const auto& button = spec.buttons[i];
      // A custom label is shown as written: no mnemonic underscores.
      GtkWidget* widget = std::holds_alternative<std::string>(button)
                              ? gtk_button_new_with_label(std::get<std::string>(button).c_str())
                              : gtk_button_new_with_mnemonic(
                                    standard_caption(std::get<StandardButton>(button)).c_str());
      gtk_widget_set_can_default(widget, TRUE);
      gtk_widget_show(widget);
      // The response id is the button's index in spec.buttons, which on_message_response hands
      // back.
      gtk_dialog_add_action_widget(GTK_DIALOG(dialog), widget, static_cast<gint>(i));
    }
    // Enter presses the first button.
    if (!spec.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    if (!owner) gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);

    // One record serves both handlers; the response connection's destroy notify frees it when GTK
    // drops that handler along with the dialog.
    auto* pending = new PendingMessage{std::move(answer)};
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_message_destroy), pending);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_message_response), pending,
        [](gpointer data, GClosure*) { delete static_cast<PendingMessage*>(data); },
        GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(dialog));
  }

  void show_file_dialog(const FileDialogSpec& spec, Window* parent,
                        FileDialogCallback answer) override {
    GtkWindow* owner = native(parent);
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        spec.title ? spec.title->c_str() : nullptr, owner, action_of(spec.kind), nullptr, nullptr);
    if (!chooser) {
      answer(std::nullopt);
      return;
    }
    auto* files = GTK_FILE_CHOOSER(chooser);
    // Multiple selection only for the plural kinds.
    gtk_file_chooser_set_select_multiple(
        files, spec.kind == FileDialogKind::OpenFiles || spec.kind == FileDialogKind::OpenFolders);
    if (spec.kind == FileDialogKind::Save) {
      // GTK asks before a save replaces an existing file.
      gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    }
    add_filters(files, spec.filters);
    set_start(files, spec);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), owner != nullptr);

    // The record carries the chooser to release and, for saves, the extension to add.
    auto* pending = new PendingFiles{std::move(answer), chooser, spec.kind == FileDialogKind::Save,
                                     spec.default_extension};
    g_signal_connect(chooser, "response", G_CALLBACK(on_files_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  Result<void> show_items(const fs::path& folder, const std::vector<fs::path>& items) override {
    if (select_in_file_manager(items)) return {};
    // No file manager answers the interface: open the folder itself.
    return launch_default_handler(folder.string());
  }

 private:
  static bool select_in_file_manager(const std::vector<fs::path>& items) {
    std::vector<std::string> uris;
    // Each item is sent as a file URI.
    for (const auto& item : items) uris.push_back(file_uri(item.string()));
    return call_file_manager("ShowItems", uris);
  }
};

}  // namespace

// The mnemonic captions are GTK's own message ids, so g_dgettext in the gtk30 domain returns GTK's
// translation, or the English caption when none is installed.
std::string standard_caption(StandardButton button) {
  // Ok and any unlisted value keep "_OK".
  const char* caption = "_OK";
  switch (button) {
    case StandardButton::Ok:
      break;
    case StandardButton::Cancel:
      caption = "_Cancel";
      break;
    case StandardButton::Yes:
      caption = "_Yes";
      break;
    case StandardButton::No:
      caption = "_No";
      break;
  }
  return g_dgettext("gtk30", caption);
}

std::shared_ptr<Dialogs> make_gtk_dialogs() {
  return std::make_shared<GtkDialogs>();
}

}  // namespace morvane::shell::gtk
