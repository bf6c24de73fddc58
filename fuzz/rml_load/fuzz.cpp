// Loads arbitrary bytes as an RML document, lays it out, renders it and
// clicks into it into the recording renderer. Nothing
// may crash, and the renderer must see no misuse.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/overlay/recording_renderer.h"
#include "platform/rmlui/core.h"

namespace {

class QuietSystem : public Rml::SystemInterface {
 public:
  bool LogMessage(Rml::Log::Type, const Rml::String&) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static QuietSystem system;
  Brask::Overlay::RecordingRenderer renderer;
  Rml::SetSystemInterface(&system);
  Rml::SetRenderInterface(&renderer);
  if (!Rml::Initialise()) std::abort();
  Rml::LoadFontFace("C:/Windows/Fonts/segoeui.ttf");
  Rml::Context* context = Rml::CreateContext("fuzz", {640, 480});
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (Rml::ElementDocument* document = context->LoadDocumentFromMemory(text, "fuzz.rml")) {
    document->Show();
    context->Update();
    renderer.begin_frame();
    context->Render();
    renderer.end_frame();
    context->ProcessMouseMove(10, 10, 0);
    context->ProcessMouseButtonDown(0, 0);
    context->ProcessMouseButtonUp(0, 0);
  }
  Rml::Shutdown();
  Rml::SetRenderInterface(nullptr);
  Rml::SetSystemInterface(nullptr);
  if (!renderer.errors().empty()) std::abort();
  return 0;
}
