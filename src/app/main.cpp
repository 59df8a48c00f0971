// Morvane: a desktop window for the Morvane web service.
#include "app/gtk/default_icon.h"
#include "app/startup.h"
#include "shell/gtk/gtk_backend.h"

int main() {
  return morvane::app::run_application({
      .backend = morvane::shell::gtk::make_backend(),
      .load_icon = morvane::app::gtk::load_default_icon,
  });
}
