// Default bodies of the interfaces RmlUi's users override.
#include <cstdio>

#include "platform/rmlui/file_interface.h"
#include "platform/rmlui/render_interface.h"
#include "platform/rmlui/system_interface.h"
#include "platform/rmlui/text_input_handler.h"

namespace Rml {

// Fallback behaviour for hosts that override only part of the rendering, system, file and text
// input hooks. Optional rendering features and input notifications do nothing, and the
// handle-returning calls among them give 0, which the layout engine takes as "no filter" or "no
// shader" and skips. Path joining, logging and whole-file loading do real work, the last built on
// the interface's own open, seek, tell, read and close calls.
RenderInterface::RenderInterface() = default;
RenderInterface::~RenderInterface() = default;
void RenderInterface::EnableClipMask(bool) {}
void RenderInterface::RenderToClipMask(ClipMaskOperation, CompiledGeometryHandle, Vector2f) {}
void RenderInterface::SetTransform(const Matrix4f*) {}
// 0 is also the handle the document renderer gives its base layer, so its check for a distinct new
// layer fails and masks are left out.
LayerHandle RenderInterface::PushLayer() { return 0; }
void RenderInterface::CompositeLayers(LayerHandle, LayerHandle, BlendMode, Span<const CompiledFilterHandle>) {}
void RenderInterface::PopLayer() {}
TextureHandle RenderInterface::SaveLayerAsTexture() { return 0; }
CompiledFilterHandle RenderInterface::SaveLayerAsMaskImage() { return 0; }
CompiledFilterHandle RenderInterface::CompileFilter(const String&, const Dictionary&) { return 0; }
void RenderInterface::ReleaseFilter(CompiledFilterHandle) {}
CompiledShaderHandle RenderInterface::CompileShader(const String&, const Dictionary&) { return 0; }
void RenderInterface::RenderShader(CompiledShaderHandle, CompiledGeometryHandle, Vector2f, TextureHandle) {}
void RenderInterface::ReleaseShader(CompiledShaderHandle) {}

SystemInterface::SystemInterface() = default;
SystemInterface::~SystemInterface() = default;
double SystemInterface::GetElapsedTime() { return 0.0; }
int SystemInterface::TranslateString(String& translated, const String& input) {
  translated = input;
  return 0;
}
void SystemInterface::JoinPath(String& translated_path, const String& document_path, const String& path) {
  // An absolute path (leading slash or a drive letter) stays as given.
  if (!path.empty() && (path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':'))) {
    translated_path = path;
    return;
  }
  // The directory part keeps its trailing slash: "ui/menu.rml" with "a.png" gives "ui/a.png". With
  // no slash in the document path, the result is the path alone.
  const auto slash = document_path.find_last_of("/\\");
  translated_path = (slash == String::npos ? String() : document_path.substr(0, slash + 1)) + path;
}
bool SystemInterface::LogMessage(Log::Type type, const String& message) {
  // Indexed by the log type's value, so a type added below LT_MAX needs an entry here in the same
  // position.
  static const char* const kPrefixes[] = {"", "Error", "Assert", "Warning", "Info", "Debug"};
  const char* prefix = (type >= Log::LT_ALWAYS && type < Log::LT_MAX) ? kPrefixes[type] : "";
  std::fprintf(stderr, "%s%s%s\n", prefix, *prefix ? ": " : "", message.c_str());
  return true;
}
void SystemInterface::SetMouseCursor(const String&) {}
void SystemInterface::SetClipboardText(const String&) {}
void SystemInterface::GetClipboardText(String&) {}
void SystemInterface::ActivateKeyboard(Vector2f, float) {}
void SystemInterface::DeactivateKeyboard() {}

FileInterface::FileInterface() = default;
FileInterface::~FileInterface() = default;
// Measures by seeking to the end, then puts the position back so that a following Read starts
// where the caller left off.
size_t FileInterface::Length(FileHandle file) {
  const size_t current = Tell(file);
  Seek(file, 0, SEEK_END);
  const size_t length = Tell(file);
  Seek(file, static_cast<long>(current), SEEK_SET);
  return length;
}
// If the file can't be opened, out_data is left untouched.
bool FileInterface::LoadFile(const String& path, String& out_data) {
  const FileHandle file = Open(path);
  if (file == 0) return false;
  const size_t length = Length(file);
  out_data.resize(length);
  // An empty file skips Read and still counts as loaded, since 0 equals 0.
  const size_t read = length == 0 ? 0 : Read(out_data.data(), length, file);
  Close(file);
  // A short read keeps only the bytes that arrived: 60 of 100 leaves 60 in out_data and returns
  // false.
  out_data.resize(read);
  return read == length;
}

void TextInputHandler::OnActivate(TextInputContext*) {}
void TextInputHandler::OnDeactivate(TextInputContext*) {}
void TextInputHandler::OnDestroy(TextInputContext*) {}

}  // namespace Rml
