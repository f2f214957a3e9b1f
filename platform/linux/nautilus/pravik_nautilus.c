/* The GNOME Files (Nautilus 43) extension: "Convert image(s)..." in the
 * context menu of a selection that holds files; choosing it starts the
 * converter with the selected files' paths as arguments. Loaded into the
 * file manager's process, so it stays small and never blocks: the converter
 * runs as its own process.
 *
 * Where the converter lives is fixed when this module is built
 * (PRAVIK_CONVERTER: the installed program's path). */
#include <gio/gio.h>
#include <nautilus-extension.h>

#ifndef PRAVIK_CONVERTER
#error "PRAVIK_CONVERTER must name the converter's path"
#endif

#define PRAVIK_TYPE_MENU (pravik_menu_get_type ())
G_DECLARE_FINAL_TYPE (PravikMenu, pravik_menu, PRAVIK, MENU, GObject)

struct _PravikMenu {
  GObject parent_instance;
};

static void pravik_menu_provider_iface_init (NautilusMenuProviderInterface *iface);

G_DEFINE_DYNAMIC_TYPE_EXTENDED (PravikMenu, pravik_menu, G_TYPE_OBJECT, G_TYPE_FLAG_FINAL,
                                G_IMPLEMENT_INTERFACE_DYNAMIC (NAUTILUS_TYPE_MENU_PROVIDER,
                                                               pravik_menu_provider_iface_init))

/* The local path of a selected item the converter can read, or NULL: folders
 * are not converted, and a file without a local path (a remote share that is
 * not mounted through FUSE, the trash) cannot be opened by the converter. */
static char *
convertible_path (NautilusFileInfo *info)
{
  if (nautilus_file_info_is_directory (info))
    return NULL;
  GFile *location = nautilus_file_info_get_location (info);
  if (location == NULL)
    return NULL;
  char *path = g_file_get_path (location);
  g_object_unref (location);
  return path;
}

static void
start_converter (NautilusMenuItem *item, gpointer user_data)
{
  GPtrArray *paths = g_object_get_data (G_OBJECT (item), "pravik-paths");
  if (paths == NULL || paths->len == 0)
    return;
  GPtrArray *argv = g_ptr_array_new ();
  g_ptr_array_add (argv, (gpointer) PRAVIK_CONVERTER);
  for (guint i = 0; i < paths->len; i++)
    g_ptr_array_add (argv, g_ptr_array_index (paths, i));
  g_ptr_array_add (argv, NULL);
  GError *error = NULL;
  /* Reaped by GLib: no zombie is left in the file manager. */
  if (!g_spawn_async (NULL, (char **) argv->pdata, NULL, G_SPAWN_DEFAULT, NULL, NULL, NULL, &error)) {
    g_warning ("Convert image(s)...: cannot start %s: %s", PRAVIK_CONVERTER, error->message);
    g_error_free (error);
  }
  g_ptr_array_free (argv, TRUE);
}

static GList *
pravik_menu_get_file_items (NautilusMenuProvider *provider, GList *files)
{
  GPtrArray *paths = g_ptr_array_new_with_free_func (g_free);
  for (GList *l = files; l != NULL; l = l->next) {
    char *path = convertible_path (NAUTILUS_FILE_INFO (l->data));
    if (path != NULL)
      g_ptr_array_add (paths, path);
  }
  if (paths->len == 0) {
    g_ptr_array_unref (paths);
    return NULL;
  }
  NautilusMenuItem *item = nautilus_menu_item_new ("PravikConvert::convert", "Convert image(s)...",
                                                   "Convert the selected images to another format",
                                                   "pravik-convert");
  g_object_set_data_full (G_OBJECT (item), "pravik-paths", paths, (GDestroyNotify) g_ptr_array_unref);
  g_signal_connect (item, "activate", G_CALLBACK (start_converter), NULL);
  return g_list_append (NULL, item);
}

static void
pravik_menu_provider_iface_init (NautilusMenuProviderInterface *iface)
{
  iface->get_file_items = pravik_menu_get_file_items;
}

static void pravik_menu_init (PravikMenu *self) {}
static void pravik_menu_class_init (PravikMenuClass *klass) {}
static void pravik_menu_class_finalize (PravikMenuClass *klass) {}

/* ---- the module's entry points, called by the file manager ---------------------------- */

static GType provider_types[1];

G_MODULE_EXPORT void
nautilus_module_initialize (GTypeModule *module)
{
  pravik_menu_register_type (module);
  provider_types[0] = PRAVIK_TYPE_MENU;
}

G_MODULE_EXPORT void
nautilus_module_shutdown (void)
{
}

G_MODULE_EXPORT void
nautilus_module_list_types (const GType **types, int *num_types)
{
  *types = provider_types;
  *num_types = G_N_ELEMENTS (provider_types);
}
