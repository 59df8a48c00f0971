// Morvane: a desktop window for the Morvane web service.
#include "app/gtk/default_icon.h"
#include "app/startup.h"
#include "shell/gtk/gtk_backend.h"

int main() {
  auto backend = morvane::shell::gtk::make_gtk_backend();
  if (!backend) return morvane::app::report_start_failure(backend.error());
  return morvane::app::run_application({
      .backend = *std::move(backend),
      .load_icon = morvane::app::gtk::load_default_icon,
  });
}
