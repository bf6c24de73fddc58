/*
 * Keeps track of which swap chain each window shows and lets a caller read that picture back. A
 * swap chain becomes the content of a visual, the visual the root of a target, and Commit on the
 * device publishes the target's chain in a map shared by the process and keyed by window. Nothing
 * is visible through that map until Commit. Targets stay alive with their device, and when one is
 * destroyed its window's entry goes, after which the last frame may be written to a PNG.
 */
#include "platform/d3d12/dcomp.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/d3d12/internal.h"
#include "platform/d3d12/png_writer.h"
#include "platform/d3d12/stand_in.h"
#include "platform/d3d12/window_frames.h"

namespace Brask::D3d12Impl {
namespace {

// Returned when a window already has a target of the same topmost kind.
inline constexpr HRESULT DCOMPOSITION_ERROR_WINDOW_ALREADY_COMPOSED = static_cast<HRESULT>(0x88980800u);

// Committed trees: the window and the swap chain it shows, held until the
// target goes away.
std::mutex composed_mutex;
// Each entry owns one reference to its swap chain. The map is reached under composed_mutex.
std::map<HWND, IDXGISwapChain1*>& composed() {
  static std::map<HWND, IDXGISwapChain1*> m;
  return m;
}
// The topmost flag is part of the key, so one window can have a topmost and an ordinary target at
// once. A pair stays from CreateTargetForHwnd until the target's destructor.
std::set<std::pair<HWND, bool>>& targets_in_use() {
  static std::set<std::pair<HWND, bool>> s;
  return s;
}

class Visual final : public ComObject<IDCompositionVisual> {
 public:
  HRESULT SetContent(IUnknown* content) override {
    if (auto hr = D3d12StandIn::injected_failure("SetContent")) return *hr;
    IDXGISwapChain1* chain = nullptr;
    // The query adds the reference that content_ goes on to own. Null content skips it and just
    // empties the visual.
    if (content != nullptr && FAILED(content->QueryInterface(IDXGISwapChain1::kIid, reinterpret_cast<void**>(&chain)))) {
      return E_INVALIDARG;
    }
    if (content_) content_->Release();
    content_ = chain;
    return S_OK;
  }
  IDXGISwapChain1* content() const { return content_; }

 protected:
  ~Visual() override {
    if (content_) content_->Release();
  }

 private:
  IDXGISwapChain1* content_ = nullptr;
};

class Target final : public ComObject<IDCompositionTarget> {
 public:
  Target(HWND window, bool topmost) : window_(window), topmost_(topmost) {}
  HRESULT SetRoot(IDCompositionVisual* visual) override {
    if (auto hr = D3d12StandIn::injected_failure("SetRoot")) return *hr;
    // The new root gains its reference before the old one loses its own, so setting the same
    // visual again cannot destroy it in between.
    if (visual) visual->AddRef();
    if (root_) root_->Release();
    root_ = static_cast<Visual*>(visual);
    return S_OK;
  }
  // Commit: the window now shows what the tree holds.
  void commit() {
    IDXGISwapChain1* chain = root_ ? root_->content() : nullptr;
    // This reference passes to the map entry below. Committing an unchanged chain adds one here
    // and drops the old entry's, so the count stays level.
    if (chain) chain->AddRef();
    std::lock_guard lock(composed_mutex);
    auto& m = composed();
    auto it = m.find(window_);
    if (it != m.end()) {
      // A renderer that empties its tree before it goes takes the window's
      // last frame with it: keep that one.
      if (it->second != chain) save_last_frame(window_, it->second);
      it->second->Release();
      m.erase(it);
    }
    if (chain) m[window_] = chain;
  }
  HWND window() const { return window_; }

 protected:
  ~Target() override {
    // The chain is taken out of the map under the lock, while saving and releasing it wait until
    // the lock is gone.
    IDXGISwapChain1* shown = nullptr;
    {
      std::lock_guard lock(composed_mutex);
      auto it = composed().find(window_);
      if (it != composed().end()) {
        shown = it->second;
        composed().erase(it);
      }
      targets_in_use().erase({window_, topmost_});
    }
    if (shown) {
      save_last_frame(window_, shown);
      shown->Release();
    }
    if (root_) root_->Release();
  }

 private:
  // With KVO_D3D12_FRAME_DIR set, the last frame a window showed is kept as a PNG.
  static void save_last_frame(HWND window, IDXGISwapChain1* chain) {
    const char* dir = std::getenv("KVO_D3D12_FRAME_DIR");
    if (dir == nullptr || *dir == '\0') return;
    auto frame = swap_chain_frame(chain);
    if (!frame || frame->width == 0) return;
    // The name depends on the window alone: window 5 gives window-5.png in that directory.
    write_png(std::string(dir) + "/window-" + std::to_string(window) + ".png", *frame);
  }
  HWND window_;
  bool topmost_;
  Visual* root_ = nullptr;
};

class CompositionDevice final : public ComObject<IDCompositionDevice> {
 public:
  HRESULT Commit() override {
    if (auto hr = D3d12StandIn::injected_failure("Commit")) return *hr;
    for (Target* t : targets_) t->commit();
    return S_OK;
  }
  HRESULT WaitForCommitCompletion() override {
    if (auto hr = D3d12StandIn::injected_failure("WaitForCommitCompletion")) return *hr;
    return S_OK;
  }
  HRESULT CreateTargetForHwnd(HWND window, BOOL topmost, IDCompositionTarget** out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (auto hr = D3d12StandIn::injected_failure("CreateTargetForHwnd")) return *hr;
    if (window == 0) return E_INVALIDARG;
    {
      std::lock_guard lock(composed_mutex);
      // Claiming the pair is a test and an insert in one step, so two calls cannot both get the
      // same window.
      if (!targets_in_use().insert({window, topmost != 0}).second) return DCOMPOSITION_ERROR_WINDOW_ALREADY_COMPOSED;
    }
    auto* t = new Target(window, topmost != 0);
    t->AddRef();  // the device keeps its targets for Commit
    targets_.push_back(t);
    *out = t;
    return S_OK;
  }
  HRESULT CreateVisual(IDCompositionVisual** out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (auto hr = D3d12StandIn::injected_failure("CreateVisual")) return *hr;
    *out = new Visual;
    return S_OK;
  }

 protected:
  ~CompositionDevice() override {
    // Drops the references that CreateTargetForHwnd took; a target the caller has already released
    // is destroyed here.
    for (Target* t : targets_) t->Release();
  }

 private:
  std::vector<Target*> targets_;
};

}  // namespace
}  // namespace Brask::D3d12Impl

using namespace Brask::D3d12Impl;

HRESULT DCompositionCreateDevice2(IUnknown* rendering_device, REFIID iid, void** out) {
  if (out) *out = nullptr;
  if (auto hr = Brask::D3d12StandIn::injected_failure("DCompositionCreateDevice2")) return *hr;
  (void)rendering_device;  // composition only; nothing is drawn by the composition device
  // Checked after the injected failure, so a test can make this call fail whatever its arguments
  // are.
  if (out == nullptr) return E_INVALIDARG;
  return hand_out(new CompositionDevice, iid, out);
}

namespace Brask::D3d12StandIn {

std::optional<Frame> read_window_frame(HWND window) {
  IDXGISwapChain1* chain = nullptr;
  {
    std::lock_guard lock(composed_mutex);
    auto it = composed().find(window);
    // A committed composition tree wins over a swap chain registered for the window itself, which
    // is looked up only when no tree is found.
    if (it != composed().end()) chain = it->second;
  }
  if (chain == nullptr) {
    std::lock_guard lock(windows_mutex);
    auto it = windows().find(window);
    if (it != windows().end()) chain = it->second;
  }
  if (chain == nullptr) return std::nullopt;
  chain->AddRef();
  auto frame = swap_chain_frame(chain);
  chain->Release();
  return frame;
}

}  // namespace Brask::D3d12StandIn
