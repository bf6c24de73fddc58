// Filters, gradient decorators and mask images of documents, seen through a
// render interface that records every call in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "platform/rmlui/core.h"

namespace {

class Recorder : public Rml::RenderInterface {
 public:
  struct Geometry {
    std::vector<Rml::Vertex> vertices;
  };
  struct Compiled {
    std::string name;
    Rml::Dictionary parameters;
  };

  Rml::CompiledGeometryHandle CompileGeometry(Rml::Span<const Rml::Vertex> v, Rml::Span<const int>) override {
    geometries[++next] = {{v.begin(), v.end()}};
    return next;
  }
  void RenderGeometry(Rml::CompiledGeometryHandle g, Rml::Vector2f, Rml::TextureHandle) override {
    calls.push_back("geometry " + std::to_string(g));
  }
  void ReleaseGeometry(Rml::CompiledGeometryHandle g) override { EXPECT_EQ(geometries.erase(g), 1u); }
  Rml::TextureHandle LoadTexture(Rml::Vector2i&, const Rml::String&) override { return 0; }
  Rml::TextureHandle GenerateTexture(Rml::Span<const Rml::byte>, Rml::Vector2i) override {
    textures.insert(++next);
    return next;
  }
  void ReleaseTexture(Rml::TextureHandle t) override { textures.erase(t); }
  void EnableScissorRegion(bool enable) override { calls.push_back(enable ? "scissor on" : "scissor off"); }
  void SetScissorRegion(Rml::Rectanglei r) override {
    calls.push_back("scissor " + std::to_string(r.Left()) + " " + std::to_string(r.Top()) + " " +
                    std::to_string(r.Right()) + " " + std::to_string(r.Bottom()));
  }
  int max_layers = 1 << 20;
  Rml::LayerHandle PushLayer() override {
    ++depth;
    calls.push_back("push " + std::to_string(depth));
    // Beyond the layers it can make, a renderer hands back the top layer's handle.
    return static_cast<Rml::LayerHandle>(std::min(depth, max_layers));
  }
  void CompositeLayers(Rml::LayerHandle source, Rml::LayerHandle destination, Rml::BlendMode mode,
                       Rml::Span<const Rml::CompiledFilterHandle> list) override {
    std::string call = "composite " + std::to_string(source) + ">" + std::to_string(destination) +
                       (mode == Rml::BlendMode::Blend ? " blend" : " replace");
    for (auto f : list) call += " " + (filters.contains(f) ? filters[f].name : std::string("?"));
    calls.push_back(call);
  }
  void PopLayer() override {
    calls.push_back("pop " + std::to_string(depth));
    --depth;
  }
  Rml::CompiledFilterHandle SaveLayerAsMaskImage() override {
    filters[++next] = {"mask", {}};
    calls.push_back("save mask");
    return next;
  }
  Rml::CompiledFilterHandle CompileFilter(const Rml::String& name, const Rml::Dictionary& parameters) override {
    filters[++next] = {name, parameters};
    return next;
  }
  void ReleaseFilter(Rml::CompiledFilterHandle f) override { EXPECT_EQ(filters.erase(f), 1u); }
  Rml::CompiledShaderHandle CompileShader(const Rml::String& name, const Rml::Dictionary& parameters) override {
    shaders[++next] = {name, parameters};
    return next;
  }
  void RenderShader(Rml::CompiledShaderHandle s, Rml::CompiledGeometryHandle g, Rml::Vector2f,
                    Rml::TextureHandle) override {
    calls.push_back("shader " + (shaders.contains(s) ? shaders[s].name : std::string("?")) + " " + std::to_string(g));
  }
  void ReleaseShader(Rml::CompiledShaderHandle s) override { EXPECT_EQ(shaders.erase(s), 1u); }

  // The calls without the element's own draws and scissor changes.
  std::vector<std::string> layer_calls() const {
    std::vector<std::string> out;
    for (const auto& c : calls) {
      if (!c.starts_with("geometry") && !c.starts_with("scissor")) out.push_back(c);
    }
    return out;
  }
  const Compiled* filter_named(const std::string& name) const {
    for (const auto& [h, f] : filters) {
      if (f.name == name) return &f;
    }
    return nullptr;
  }
  const Compiled* shader_named(const std::string& name) const {
    for (const auto& [h, s] : shaders) {
      if (s.name == name) return &s;
    }
    return nullptr;
  }

  std::uintptr_t next = 0;
  int depth = 0;
  std::vector<std::string> calls;
  std::map<std::uintptr_t, Geometry> geometries;
  std::set<std::uintptr_t> textures;
  std::map<std::uintptr_t, Compiled> filters;
  std::map<std::uintptr_t, Compiled> shaders;
};

class Warnings : public Rml::SystemInterface {
 public:
  bool LogMessage(Rml::Log::Type type, const Rml::String& message) override {
    if (type == Rml::Log::LT_WARNING) warnings.push_back(message);
    return true;
  }
  std::vector<std::string> warnings;
};

const char* const kSheet =
    "div { display: block; }"
    "#box { margin-left: 20px; margin-top: 10px; width: 100px; height: 50px; background-color: #ff0000; }";

class EffectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Rml::SetSystemInterface(&system_);
    Rml::SetRenderInterface(&recorder_);
    ASSERT_TRUE(Rml::Initialise());
    context_ = Rml::CreateContext("effects", {400, 300});
  }
  void TearDown() override {
    Rml::Shutdown();
    Rml::SetRenderInterface(nullptr);
    Rml::SetSystemInterface(nullptr);
    EXPECT_TRUE(recorder_.filters.empty()) << "filters left compiled";
    EXPECT_TRUE(recorder_.shaders.empty()) << "shaders left compiled";
    EXPECT_TRUE(recorder_.geometries.empty());
  }
  void show(const std::string& style) {
    Rml::ElementDocument* d = context_->LoadDocumentFromMemory(
        std::string("<rml><head><style>") + kSheet + "</style></head><body><div id='box' style='" + style +
            "'/></body></rml>",
        "doc.rml");
    ASSERT_NE(d, nullptr);
    d->Show();
    context_->Update();
    recorder_.calls.clear();
    context_->Render();
  }

  Warnings system_;
  Recorder recorder_;
  Rml::Context* context_ = nullptr;
};

TEST_F(EffectsTest, AFilteredElementIsDrawnInALayerAndCompositedThroughItsFilters) {
  show("filter: opacity(0.5) blur(2px)");
  const Recorder::Compiled* opacity = recorder_.filter_named("opacity");
  const Recorder::Compiled* blur = recorder_.filter_named("blur");
  ASSERT_NE(opacity, nullptr);
  ASSERT_NE(blur, nullptr);
  EXPECT_FLOAT_EQ(opacity->parameters.at("value").Get<float>(), 0.5f);
  EXPECT_FLOAT_EQ(blur->parameters.at("sigma").Get<float>(), 2.f);
  // Push, the element's background, then the composite within the filters'
  // reach (three sigma around the box) onto the base layer, then pop.
  const std::vector<std::string> expected = {
      "push 1", "composite 1>0 blend opacity blur", "pop 1"};
  EXPECT_EQ(recorder_.layer_calls(), expected);
  auto at = [&](const std::string& call) {
    return std::find(recorder_.calls.begin(), recorder_.calls.end(), call) - recorder_.calls.begin();
  };
  const auto push = at("push 1"), composite = at("composite 1>0 blend opacity blur");
  ASSERT_LT(composite, static_cast<long>(recorder_.calls.size()));
  bool drew_inside = false;
  for (auto i = push + 1; i < composite; ++i) drew_inside |= recorder_.calls[i].starts_with("geometry");
  EXPECT_TRUE(drew_inside);
  EXPECT_EQ(recorder_.calls[composite - 1], "scissor 14 4 126 66");
  EXPECT_EQ(recorder_.calls.back(), "scissor off");
  EXPECT_TRUE(system_.warnings.empty());
}

TEST_F(EffectsTest, DropShadowAndColourFiltersPassTheirParameters) {
  show("filter: drop-shadow(#ff000080 10px 5px 2px) grayscale(100%) hue-rotate(90deg)");
  const Recorder::Compiled* shadow = recorder_.filter_named("drop-shadow");
  ASSERT_NE(shadow, nullptr);
  EXPECT_EQ(shadow->parameters.at("color").Get<Rml::Colourb>(), Rml::Colourb(255, 0, 0, 128));
  EXPECT_EQ(shadow->parameters.at("offset").Get<Rml::Vector2f>(), Rml::Vector2f(10.f, 5.f));
  EXPECT_FLOAT_EQ(shadow->parameters.at("sigma").Get<float>(), 2.f);
  ASSERT_NE(recorder_.filter_named("grayscale"), nullptr);
  EXPECT_FLOAT_EQ(recorder_.filter_named("grayscale")->parameters.at("value").Get<float>(), 1.f);
  EXPECT_NEAR(recorder_.filter_named("hue-rotate")->parameters.at("value").Get<float>(), 1.5707963f, 1e-5f);
  const std::vector<std::string> expected = {"push 1", "composite 1>0 blend drop-shadow grayscale hue-rotate",
                                             "pop 1"};
  EXPECT_EQ(recorder_.layer_calls(), expected);
  // The shadow's offset widens the reach to the right and down.
  EXPECT_NE(std::find(recorder_.calls.begin(), recorder_.calls.end(), "scissor 14 4 136 71"), recorder_.calls.end());
}

TEST_F(EffectsTest, AGradientDecoratorIsCompiledAsAShaderAndDrawnOverTheBackground) {
  show("decorator: linear-gradient(to right, #ff8000 0%, rgba(0, 0, 255, 128) 100%)");
  const Recorder::Compiled* shader = recorder_.shader_named("linear-gradient");
  ASSERT_NE(shader, nullptr);
  const Rml::Vector2f p0 = shader->parameters.at("p0").Get<Rml::Vector2f>();
  const Rml::Vector2f p1 = shader->parameters.at("p1").Get<Rml::Vector2f>();
  EXPECT_NEAR(p0.x, 0.f, 1e-3f);
  EXPECT_NEAR(p0.y, 25.f, 1e-3f);
  EXPECT_NEAR(p1.x, 100.f, 1e-3f);
  EXPECT_NEAR(p1.y, 25.f, 1e-3f);
  EXPECT_FALSE(shader->parameters.at("repeating").Get<bool>(true));
  const Rml::ColorStopList stops = shader->parameters.at("color_stop_list").Get<Rml::ColorStopList>();
  ASSERT_EQ(stops.size(), 2u);
  EXPECT_EQ(stops[0].color, Rml::ColourbPremultiplied(255, 128, 0, 255));
  EXPECT_EQ(stops[1].color, Rml::ColourbPremultiplied(0, 0, 128, 128));
  EXPECT_FLOAT_EQ(stops[1].position.number, 1.f);
  // No layer; the shader draws after the background, on a quad over the box
  // whose texture coordinates are the box's own pixels.
  std::vector<std::string> draws;
  for (const auto& c : recorder_.calls) {
    if (!c.starts_with("scissor")) draws.push_back(c);
  }
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_TRUE(draws[0].starts_with("geometry"));
  ASSERT_TRUE(draws[1].starts_with("shader linear-gradient ")) << draws[1];
  const auto handle = std::stoul(draws[1].substr(draws[1].rfind(' ') + 1));
  const auto& quad = recorder_.geometries.at(handle).vertices;
  ASSERT_EQ(quad.size(), 4u);
  float min_x = 1e9f, max_x = -1e9f, max_u = 0.f, max_v = 0.f;
  for (const auto& v : quad) {
    min_x = std::min(min_x, v.position.x);
    max_x = std::max(max_x, v.position.x);
    max_u = std::max(max_u, v.tex_coord.x);
    max_v = std::max(max_v, v.tex_coord.y);
  }
  EXPECT_FLOAT_EQ(min_x, 20.f);
  EXPECT_FLOAT_EQ(max_x, 120.f);
  EXPECT_FLOAT_EQ(max_u, 100.f);
  EXPECT_FLOAT_EQ(max_v, 50.f);
}

TEST_F(EffectsTest, EachGradientFormReachesItsShader) {
  show("decorator: repeating-radial-gradient(circle 20px at 10px 10px, red, blue 10px), "
       "conic-gradient(from 0.25turn, red, blue)");
  const Recorder::Compiled* radial = recorder_.shader_named("radial-gradient");
  const Recorder::Compiled* conic = recorder_.shader_named("conic-gradient");
  ASSERT_NE(radial, nullptr);
  ASSERT_NE(conic, nullptr);
  EXPECT_TRUE(radial->parameters.at("repeating").Get<bool>(false));
  EXPECT_EQ(radial->parameters.at("center").Get<Rml::Vector2f>(), Rml::Vector2f(10.f, 10.f));
  EXPECT_EQ(radial->parameters.at("radius").Get<Rml::Vector2f>(), Rml::Vector2f(20.f, 20.f));
  EXPECT_FLOAT_EQ(radial->parameters.at("color_stop_list").Get<Rml::ColorStopList>()[1].position.number, 0.5f);
  EXPECT_NEAR(conic->parameters.at("angle").Get<float>(), 1.5707963f, 1e-5f);
  EXPECT_EQ(conic->parameters.at("center").Get<Rml::Vector2f>(), Rml::Vector2f(50.f, 25.f));
  int drawn = 0;
  for (const auto& c : recorder_.calls) drawn += c.starts_with("shader ");
  EXPECT_EQ(drawn, 2);
}

TEST_F(EffectsTest, AMaskImageIsDrawnInItsOwnLayerAndSavedAsAMaskFilter) {
  show("mask-image: linear-gradient(black, transparent); filter: opacity(0.5)");
  const std::vector<std::string> calls = recorder_.layer_calls();
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[0], "push 1");
  EXPECT_EQ(calls[1], "push 2");
  EXPECT_TRUE(calls[2].starts_with("shader linear-gradient ")) << calls[2];
  EXPECT_EQ(calls[3], "save mask");
  EXPECT_EQ(calls[4], "pop 2");
  EXPECT_EQ(calls[5], "composite 1>0 blend opacity mask");
  EXPECT_EQ(calls[6], "pop 1");
  // The mask covers the border box, in the box's own pixels.
  const auto& mask = recorder_.geometries.at(std::stoul(calls[2].substr(calls[2].rfind(' ') + 1))).vertices;
  ASSERT_EQ(mask.size(), 4u);
  EXPECT_FLOAT_EQ(std::max({mask[0].tex_coord.y, mask[1].tex_coord.y, mask[2].tex_coord.y, mask[3].tex_coord.y}),
                  50.f);
  // The saved mask is released once composited; the compiled one stays.
  EXPECT_EQ(recorder_.filter_named("mask"), nullptr);
  EXPECT_NE(recorder_.filter_named("opacity"), nullptr);
}

TEST_F(EffectsTest, AMaskLayerThatCannotBeMadeLeavesTheElementUnmasked) {
  // The mask's push hands back the element's own layer: drawing the mask
  // there would paint the gradient over the element.
  recorder_.max_layers = 1;
  show("mask-image: linear-gradient(black, transparent); filter: opacity(0.5)");
  const std::vector<std::string> calls = recorder_.layer_calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0], "push 1");
  EXPECT_EQ(calls[1], "push 2");
  EXPECT_EQ(calls[2], "pop 2");
  EXPECT_EQ(calls[3], "composite 1>0 blend opacity");
  EXPECT_EQ(calls[4], "pop 1");
}

TEST_F(EffectsTest, NestedFiltersCompositeInnerLayersFirst) {
  Rml::ElementDocument* d = context_->LoadDocumentFromMemory(
      "<rml><head><style>div { display: block; height: 20px; }</style></head><body>"
      "<div id='outer' style='filter: opacity(0.5); background-color: #00ff00'>"
      "<div id='inner' style='filter: blur(1px); background-color: #0000ff'/></div></body></rml>",
      "doc.rml");
  ASSERT_NE(d, nullptr);
  d->Show();
  context_->Update();
  recorder_.calls.clear();
  context_->Render();
  const std::vector<std::string> expected = {"push 1", "push 2", "composite 2>1 blend blur", "pop 2",
                                             "composite 1>0 blend opacity", "pop 1"};
  EXPECT_EQ(recorder_.layer_calls(), expected);
}

TEST_F(EffectsTest, HostileValuesAreIgnoredWithAWarningAndTheElementStillDraws) {
  for (const char* style : {"filter: blur(nan)", "filter: opacity(1e400)", "filter: drop-shadow(#000)",
                            "decorator: linear-gradient(red 1e400px, blue)", "mask-image: radial-gradient(",
                            "filter: blur(2px) unknown(1)"}) {
    SCOPED_TRACE(style);
    system_.warnings.clear();
    show(style);
    EXPECT_TRUE(recorder_.layer_calls().empty()) << recorder_.layer_calls().front();
    EXPECT_TRUE(recorder_.filters.empty());
    EXPECT_TRUE(recorder_.shaders.empty());
    bool drew = false;
    for (const auto& c : recorder_.calls) drew |= c.starts_with("geometry");
    EXPECT_TRUE(drew);
    ASSERT_FALSE(system_.warnings.empty());
    context_->UnloadAllDocuments();
    context_->Update();
  }
}

}  // namespace
