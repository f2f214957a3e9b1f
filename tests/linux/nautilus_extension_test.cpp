// The GNOME Files extension in a small host that loads it as the file
// manager does (through its module entry points), asks for its menu items for
// selections, and activates the item with the converter replaced by a probe
// that records its arguments.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <gmodule.h>
#include <nautilus-extension.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- a selected item, as the file manager describes it ------------------------------------------

struct FakeInfo {
  // The GObject header comes first, so a NautilusFileInfo pointer to this instance can be cast
  // straight to FakeInfo. The uri is owned here and freed in FakeInfoFinalize.
  GObject parent;
  char* uri;
  gboolean directory;
};
struct FakeInfoClass {
  GObjectClass parent;
};

// These getters hand back newly made objects and strings, which is why FakeName unrefs its GFile
// after taking the basename.
GFile* FakeLocation(NautilusFileInfo* info) { return g_file_new_for_uri(reinterpret_cast<FakeInfo*>(info)->uri); }
gboolean FakeIsDirectory(NautilusFileInfo* info) { return reinterpret_cast<FakeInfo*>(info)->directory; }
char* FakeUri(NautilusFileInfo* info) { return g_strdup(reinterpret_cast<FakeInfo*>(info)->uri); }
char* FakeScheme(NautilusFileInfo* info) { return g_uri_parse_scheme(reinterpret_cast<FakeInfo*>(info)->uri); }
GFileType FakeFileType(NautilusFileInfo* info) {
  return reinterpret_cast<FakeInfo*>(info)->directory ? G_FILE_TYPE_DIRECTORY : G_FILE_TYPE_REGULAR;
}
char* FakeName(NautilusFileInfo* info) {
  GFile* f = FakeLocation(info);
  char* name = g_file_get_basename(f);
  g_object_unref(f);
  return name;
}

// Only these seven entries are filled, and the activation URI is the same as the plain URI.
void FakeInfoIfaceInit(NautilusFileInfoInterface* iface) {
  iface->get_location = FakeLocation;
  iface->is_directory = FakeIsDirectory;
  iface->get_uri = FakeUri;
  iface->get_activation_uri = FakeUri;
  iface->get_uri_scheme = FakeScheme;
  iface->get_file_type = FakeFileType;
  iface->get_name = FakeName;
}

// Frees the owned URI, then chains to the parent class's finalize so the GObject itself is
// released.
void FakeInfoFinalize(GObject* object) {
  g_free(reinterpret_cast<FakeInfo*>(object)->uri);
  G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

// Registered once, on the first call, by the static local's initializer. The type implements
// NautilusFileInfo, so the extension accepts these objects as selected items.
GType FakeInfoType() {
  static GType type = [] {
    GTypeInfo info = {};
    info.class_size = sizeof(FakeInfoClass);
    info.class_init = [](gpointer klass, gpointer) { G_OBJECT_CLASS(klass)->finalize = FakeInfoFinalize; };
    info.instance_size = sizeof(FakeInfo);
    GType t = g_type_register_static(G_TYPE_OBJECT, "PravikTestFileInfo", &info, GTypeFlags(0));
    GInterfaceInfo iface = {};
    iface.interface_init = [](gpointer i, gpointer) { FakeInfoIfaceInit(static_cast<NautilusFileInfoInterface*>(i)); };
    g_type_add_interface_static(t, NAUTILUS_TYPE_FILE_INFO, &iface);
    return t;
  }();
  return type;
}

// Returns the only reference, which the GList in Items holds until g_list_free_full drops it.
GObject* MakeInfo(const std::string& uri, bool directory) {
  auto* info = static_cast<FakeInfo*>(g_object_new(FakeInfoType(), nullptr));
  info->uri = g_strdup(uri.c_str());
  info->directory = directory;
  return G_OBJECT(info);
}

// ---- the host: a type module that runs the extension's entry points ------------------------------

using InitializeFn = void (*)(GTypeModule*);
using ListTypesFn = void (*)(const GType**, int*);

struct HostModule {
  GTypeModule parent;
  InitializeFn initialize;
};
struct HostModuleClass {
  GTypeModuleClass parent;
};

// load is what g_type_module_use runs on first use: it calls the extension's initialize entry
// point with this module, so the extension registers its types on it. unload does nothing.
GType HostModuleType() {
  static GType type = [] {
    GTypeInfo info = {};
    info.class_size = sizeof(HostModuleClass);
    info.class_init = [](gpointer klass, gpointer) {
      auto* c = G_TYPE_MODULE_CLASS(klass);
      c->load = [](GTypeModule* m) -> gboolean {
        reinterpret_cast<HostModule*>(m)->initialize(m);
        return TRUE;
      };
      c->unload = [](GTypeModule*) {};
    };
    info.instance_size = sizeof(HostModule);
    return g_type_register_static(G_TYPE_TYPE_MODULE, "PravikTestHostModule", &info, GTypeFlags(0));
  }();
  return type;
}

// The extension, loaded once for the whole run (a type module is never
// unloaded while its types are in use, in the file manager as here).
class Extension {
 public:
  static Extension& Get() {
    static Extension e;
    return e;
  }
  std::vector<GType> Types;
  std::string Error;

 private:
  // Error stays empty only when every step succeeds; on any failure Types stays empty as well, and
  // the fixture's SetUp reports both.
  Extension() {
    GModule* library = g_module_open(PRAVIK_NAUTILUS_MODULE, G_MODULE_BIND_LOCAL);
    if (library == nullptr) {
      Error = g_module_error();
      return;
    }
    gpointer init = nullptr, list = nullptr;
    if (!g_module_symbol(library, "nautilus_module_initialize", &init) ||
        !g_module_symbol(library, "nautilus_module_list_types", &list)) {
      Error = "entry points missing";
      return;
    }
    auto* module = static_cast<HostModule*>(g_object_new(HostModuleType(), nullptr));
    module->initialize = reinterpret_cast<InitializeFn>(init);
    g_type_module_set_name(G_TYPE_MODULE(module), "pravik-test");
    // use runs load above, so the extension's types are registered before list_types is asked for
    // them.
    if (!g_type_module_use(G_TYPE_MODULE(module))) {
      Error = "the module did not load";
      return;
    }
    const GType* types = nullptr;
    int count = 0;
    reinterpret_cast<ListTypesFn>(list)(&types, &count);
    Types.assign(types, types + count);
  }
};

// The extension's items for a selection; each item owned by the caller.
struct Items {
  // Builds one fake info per selected entry, then asks each listed type that is a menu provider
  // for its file items. The references returned in got move into list, and g_list_free frees only
  // the list nodes. The providers and infos are released before the test uses the items.
  explicit Items(const std::vector<std::pair<std::string, bool>>& selection) {
    GList* files = nullptr;
    for (const auto& [uri, directory] : selection) files = g_list_append(files, MakeInfo(uri, directory));
    for (GType t : Extension::Get().Types) {
      GObject* provider = G_OBJECT(g_object_new(t, nullptr));
      if (NAUTILUS_IS_MENU_PROVIDER(provider)) {
        GList* got = nautilus_menu_provider_get_file_items(NAUTILUS_MENU_PROVIDER(provider), files);
        for (GList* l = got; l != nullptr; l = l->next) list.push_back(NAUTILUS_MENU_ITEM(l->data));
        g_list_free(got);
      }
      g_object_unref(provider);
    }
    g_list_free_full(files, g_object_unref);
  }
  // Drops the references taken over from get_file_items.
  ~Items() {
    for (NautilusMenuItem* i : list) g_object_unref(i);
  }
  // g_object_get hands back a copy of the label string, which is freed here; a null label reads as
  // an empty string.
  std::string Label(std::size_t i) const {
    char* label = nullptr;
    g_object_get(list[i], "label", &label, nullptr);
    std::string s = label != nullptr ? label : "";
    g_free(label);
    return s;
  }
  std::vector<NautilusMenuItem*> list;
};

std::string Uri(const std::string& path) {
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string s = uri;
  g_free(uri);
  return s;
}

// Activates the item and returns the arguments the probe was started with.
std::vector<std::string> ActivateAndRecord(NautilusMenuItem* item, const std::filesystem::path& folder) {
  // The old record is removed first, so the wait below cannot see the previous case's file.
  const std::filesystem::path out = folder / "probe-argv";
  std::filesystem::remove(out);
  // Set in this process before activation, so the converter started from it inherits the output
  // path.
  g_setenv("PRAVIK_PROBE_OUT", out.c_str(), TRUE);
  nautilus_menu_item_activate(item);
  // Waits at most 1000 × 10 ms = 10 s. The probe renames its file into place only when it is done,
  // so existence means the record is whole. If the file never appears, the read below gives no
  // arguments and the comparison fails.
  for (int i = 0; i < 1000 && !std::filesystem::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream f(out, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  std::vector<std::string> args;
  std::string all = s.str(), arg;
  // Splits on the zero byte that ends each argument; any bytes after the last zero are dropped.
  for (char c : all) {
    if (c == '\0') {
      args.push_back(arg);
      arg.clear();
    } else {
      arg += c;
    }
  }
  return args;
}

class Nautilus : public ::testing::Test {
 protected:
  // Every test needs the extension loaded with exactly one type. mkdtemp replaces the XXXXXX in
  // tmpl in place, giving a fresh folder per test that TearDown removes.
  void SetUp() override {
    ASSERT_EQ(Extension::Get().Error, "");
    ASSERT_EQ(Extension::Get().Types.size(), 1u);
    char tmpl[] = "/tmp/pravik-nautilus-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

TEST_F(Nautilus, OffersTheItemForSelectionsWithFiles) {
  const std::string d = dir.string();
  struct Case {
    const char* Label;
    std::vector<std::pair<std::string, bool>> Selection;
    bool Offered;
  };
  const Case cases[] = {
      {"one file", {{Uri(d + "/a.png"), false}}, true},
      {"several files", {{Uri(d + "/a.png"), false}, {Uri(d + "/b.gif"), false}}, true},
      {"a folder", {{Uri(d + "/pictures"), true}}, false},
      {"a folder and a file", {{Uri(d + "/pictures"), true}, {Uri(d + "/a.png"), false}}, true},
      {"a file without a local path", {{"sftp://host/photos/a.png", false}}, false},
      {"nothing", {}, false},
  };
  // A selection gives one item when it holds at least one local file and none otherwise: a lone
  // folder, a remote sftp URI and an empty selection each give no item.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    Items items(c.Selection);
    ASSERT_EQ(items.list.size(), c.Offered ? 1u : 0u);
    if (c.Offered) {
      EXPECT_EQ(items.Label(0), "Convert image(s)...");
    }
  }
}

TEST_F(Nautilus, StartsTheConverterWithTheSelectedPaths) {
  const std::string d = dir.string();
  struct Case {
    const char* Label;
    std::vector<std::pair<std::string, bool>> Selection;
    std::vector<std::string> Args;
  };
  const Case cases[] = {
      {"one file", {{Uri(d + "/photo.jpg"), false}}, {d + "/photo.jpg"}},
      {"spaces and names outside ASCII, in selection order",
       {{Uri(d + "/z last.png"), false}, {Uri(d + "/caf\xc3\xa9 \xe5\x86\x99\xe7\x9c\x9f.jpg"), false},
        {Uri(d + "/sub dir/a.bmp"), false}},
       {d + "/z last.png", d + "/caf\xc3\xa9 \xe5\x86\x99\xe7\x9c\x9f.jpg", d + "/sub dir/a.bmp"}},
      {"folders are left out", {{Uri(d + "/pictures"), true}, {Uri(d + "/a.png"), false}}, {d + "/a.png"}},
      // Not text at all: a file name that is not UTF-8 reaches the converter byte for byte.
      {"a name that is not UTF-8", {{Uri(d + "/\xff\xfe.png"), false}}, {d + "/\xff\xfe.png"}},
  };
  // The recorded arguments are the local paths of the files only, in selection order, with spaces
  // and non-UTF-8 bytes passed through unchanged.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    Items items(c.Selection);
    ASSERT_EQ(items.list.size(), 1u);
    EXPECT_EQ(ActivateAndRecord(items.list[0], dir), c.Args);
  }
}

}  // namespace
