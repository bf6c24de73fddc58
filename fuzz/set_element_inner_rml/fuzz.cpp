// Sets arbitrary bytes as the inner RML of a scrolling list of fixed size in
// a shown document, twice (so the first content is replaced), and lays out
// and renders after each; then removes the first children one by one, as the
// chat drops its oldest lines, so children are also placed and moved in
// place. Nothing may crash, the renderer must see no misuse, and what was
// placed in place must equal a fresh layout.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/overlay/recording_renderer.h"
#include "platform/rmlui/core.h"

namespace {

class QuietSystem : public Rml::SystemInterface {
 public:
  bool LogMessage(Rml::Log::Type, const Rml::String&) override { return true; }
};

void frame(Rml::Context& context, Brask::Overlay::RecordingRenderer& renderer) {
  context.Update();
  renderer.begin_frame();
  context.Render();
  renderer.end_frame();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static QuietSystem system;
  Brask::Overlay::RecordingRenderer renderer;
  Rml::SetSystemInterface(&system);
  Rml::SetRenderInterface(&renderer);
  if (!Rml::Initialise()) std::abort();
  Rml::LoadFontFace("C:/Windows/Fonts/segoeui.ttf");
  Rml::Context* context = Rml::CreateContext("fuzz", {640, 480});
  Rml::ElementDocument* host = context->LoadDocumentFromMemory(
      "<rml><head><style>body { font-family: 'Segoe UI'; } #list { display: block; width: 300px; height: 100px; overflow: auto; }"
      "</style></head><body><div id='list'></div></body></rml>",
      "host.rml");
  if (host == nullptr) std::abort();
  host->Show();
  Rml::Element* list = host->GetElementById("list");
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (int round = 0; round < 2; ++round) {
    list->SetInnerRML(text);
    frame(*context, renderer);
    list->SetScrollTop(list->GetScrollHeight());
    frame(*context, renderer);
  }
  for (int removed = 0; removed < 3 && list->HasChildNodes(); ++removed) {
    list->RemoveChild(list->GetFirstChild());
    frame(*context, renderer);
  }
  // Lines placed and moved in place sit where a fresh layout puts them.
  auto placement = [&] {
    std::vector<float> out{list->GetScrollHeight()};
    for (int i = 0; i < list->GetNumChildren(); ++i) {
      const Rml::Element* child = list->GetChild(i);
      const Rml::Vector2f at = child->GetAbsoluteOffset(Rml::BoxArea::Border);
      out.insert(out.end(), {at.x, at.y, child->GetOffsetWidth(), child->GetOffsetHeight()});
    }
    return out;
  };
  const std::vector<float> in_place = placement();
  host->SetClass("fresh", true);
  frame(*context, renderer);
  if (placement() != in_place) std::abort();
  Rml::Shutdown();
  Rml::SetRenderInterface(nullptr);
  Rml::SetSystemInterface(nullptr);
  if (!renderer.errors().empty()) std::abort();
  return 0;
}
