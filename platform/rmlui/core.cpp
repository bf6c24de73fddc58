#include "platform/rmlui/core.h"

#include <cstdio>
#include <sys/stat.h>

#include "platform/rmlui/detail.h"
#include "platform/rmlui/font_engine.h"

namespace Rml {

namespace {

// Reads files straight from disk when the application gave no file interface.
class DefaultFileInterface final : public FileInterface {
 public:
  FileHandle Open(const String& path) override {
    struct stat info {};
    // Only regular files: a FIFO or device would block or never end.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    return reinterpret_cast<FileHandle>(std::fopen(path.c_str(), "rb"));
  }
  void Close(FileHandle file) override { std::fclose(reinterpret_cast<FILE*>(file)); }
  size_t Read(void* buffer, size_t size, FileHandle file) override {
    return std::fread(buffer, 1, size, reinterpret_cast<FILE*>(file));
  }
  bool Seek(FileHandle file, long offset, int origin) override {
    return std::fseek(reinterpret_cast<FILE*>(file), offset, origin) == 0;
  }
  size_t Tell(FileHandle file) override {
    const long at = std::ftell(reinterpret_cast<FILE*>(file));
    return at < 0 ? 0 : static_cast<size_t>(at);
  }
};

struct Globals {
  SystemInterface* system = nullptr;
  RenderInterface* render = nullptr;
  FileInterface* files = nullptr;
  TextInputHandler* text_input = nullptr;
  UniquePtr<SystemInterface> default_system;
  UniquePtr<FileInterface> default_files;
  UniquePtr<TextInputHandler> default_text_input;
  bool initialised = false;
  Vector<UniquePtr<Context>> contexts;
};

Globals& globals() {
  static Globals g;
  return g;
}

}  // namespace

void SetSystemInterface(SystemInterface* system_interface) { globals().system = system_interface; }
SystemInterface* GetSystemInterface() { return globals().system; }
void SetRenderInterface(RenderInterface* render_interface) { globals().render = render_interface; }
RenderInterface* GetRenderInterface() { return globals().render; }
void SetFileInterface(FileInterface* file_interface) { globals().files = file_interface; }
FileInterface* GetFileInterface() { return globals().files; }
void SetTextInputHandler(TextInputHandler* text_input_handler) { globals().text_input = text_input_handler; }
TextInputHandler* GetTextInputHandler() { return globals().text_input; }

bool Initialise() {
  Globals& g = globals();
  if (g.initialised) return true;
  if (g.system == nullptr) {
    g.default_system = std::make_unique<SystemInterface>();
    g.system = g.default_system.get();
  }
  if (g.files == nullptr) {
    g.default_files = std::make_unique<DefaultFileInterface>();
    g.files = g.default_files.get();
  }
  if (g.text_input == nullptr) {
    g.default_text_input = std::make_unique<TextInputHandler>();
    g.text_input = g.default_text_input.get();
  }
  if (!detail::FontEngine::instance().initialise()) return false;
  g.initialised = true;
  return true;
}

void Shutdown() {
  Globals& g = globals();
  g.contexts.clear();
  detail::FontEngine::instance().shutdown(g.render);
  g.initialised = false;
  if (g.system == g.default_system.get()) g.system = nullptr;
  if (g.files == g.default_files.get()) g.files = nullptr;
  if (g.text_input == g.default_text_input.get()) g.text_input = nullptr;
  g.default_system.reset();
  g.default_files.reset();
  g.default_text_input.reset();
}

String GetVersion() { return "6.0-kvo"; }

Context* CreateContext(const String& name, Vector2i dimensions, RenderInterface* render_interface,
                       TextInputHandler* text_input_handler) {
  Globals& g = globals();
  if (!g.initialised) {
    Log::Message(Log::LT_ERROR, "Cannot create context, RmlUi is not initialised.");
    return nullptr;
  }
  if (render_interface == nullptr) render_interface = g.render;
  if (render_interface == nullptr) {
    Log::Message(Log::LT_ERROR, "Cannot create context '%s', no render interface.", name.c_str());
    return nullptr;
  }
  if (GetContext(name) != nullptr) {
    Log::Message(Log::LT_WARNING, "Context '%s' already exists.", name.c_str());
    return nullptr;
  }
  if (text_input_handler == nullptr) text_input_handler = g.text_input;
  g.contexts.push_back(std::make_unique<Context>(name, render_interface, text_input_handler));
  g.contexts.back()->SetDimensions(dimensions);
  return g.contexts.back().get();
}

bool RemoveContext(const String& name) {
  auto& contexts = globals().contexts;
  for (auto it = contexts.begin(); it != contexts.end(); ++it) {
    if ((*it)->GetName() == name) {
      contexts.erase(it);
      return true;
    }
  }
  return false;
}

Context* GetContext(const String& name) {
  for (auto& c : globals().contexts) {
    if (c->GetName() == name) return c.get();
  }
  return nullptr;
}

Context* GetContext(int index) {
  auto& contexts = globals().contexts;
  if (index < 0 || index >= static_cast<int>(contexts.size())) return nullptr;
  return contexts[static_cast<size_t>(index)].get();
}

int GetNumContexts() { return static_cast<int>(globals().contexts.size()); }

bool LoadFontFace(const String& file_path, bool fallback_face, Style::FontWeight weight) {
  String data;
  FileInterface* files = GetFileInterface();
  if (files == nullptr || !files->LoadFile(file_path, data)) {
    if (detail::FontEngine::instance().add_windows_substitute(file_path, weight, fallback_face)) return true;
    Log::Message(Log::LT_ERROR, "Failed to load font face from %s.", file_path.c_str());
    return false;
  }
  return detail::FontEngine::instance().add_face(file_path, std::move(data), "", std::nullopt, weight, fallback_face);
}

bool LoadFontFace(Span<const byte> data, const String& family, Style::FontStyle style, Style::FontWeight weight,
                  bool fallback_face) {
  return detail::FontEngine::instance().add_face("[memory]", String(data.begin(), data.end()), family, style, weight,
                                                 fallback_face);
}

void ReleaseTextures() { detail::FontEngine::instance().release_textures(globals().render); }

void ReleaseCompiledGeometry() {
  for (auto& c : globals().contexts) {
    for (int i = 0; i < c->GetNumDocuments(); ++i) c->GetDocument(i)->state().layout_dirty = true;
  }
}

}  // namespace Rml
