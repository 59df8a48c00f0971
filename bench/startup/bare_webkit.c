/* The floor of the start-up benchmark: a bare WebKitGTK window set up the way the
 * shell sets up its engine (own data folder and cookie file, sandbox, one trusted
 * certificate for one host), maximized like the shell's first run, and nothing else:
 * no page scripts, no message handlers, no update check.
 *   bare_webkit URL DATA_DIR [CERT_PEM HOST] */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 3 && argc != 5) {
    g_printerr("usage: %s URL DATA_DIR [CERT_PEM HOST]\n", argv[0]);
    return 2;
  }
  gchar* cache = g_build_filename(argv[2], "cache", NULL);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", argv[2], "base-cache-directory", cache, NULL);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  gchar* cookies = g_build_filename(argv[2], "cookies.sqlite", NULL);
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
                                               cookies, WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  if (argc == 5) {
    GError* error = NULL;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(argv[3], &error);
    if (!certificate) {
      g_printerr("%s\n", error->message);
      return 1;
    }
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, argv[4]);
    g_object_unref(certificate);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare WebKit");
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_window_maximize(GTK_WINDOW(window));
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  g_free(cookies);
  g_free(cache);
  return 0;
}
