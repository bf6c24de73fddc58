// The DirectComposition subset the renderer calls: a device, a target over a
// window, one visual whose content is a composition swap chain, and Commit.
#pragma once

#include "platform/d3d12/com_base.h"

struct IDCompositionVisual : IUnknown {
  static constexpr IID kIid{0x4d93059d, 0x097b, 0x4651, {0x9a, 0x60, 0xf0, 0xf2, 0x51, 0x16, 0xe2, 0xf3}};
  virtual HRESULT SetContent(IUnknown* content) = 0;
};
struct IDCompositionTarget : IUnknown {
  static constexpr IID kIid{0xeacdd04c, 0x117e, 0x4e17, {0x88, 0xf4, 0xd1, 0xb1, 0x2b, 0x0e, 0x3d, 0x89}};
  virtual HRESULT SetRoot(IDCompositionVisual* visual) = 0;
};
struct IDCompositionDesktopDevice;
struct IDCompositionDevice : IUnknown {
  static constexpr IID kIid{0xc37ea93a, 0xe7aa, 0x450d, {0xb1, 0x6f, 0x97, 0x46, 0xcb, 0x04, 0x07, 0xf3}};
  virtual HRESULT Commit() = 0;
  virtual HRESULT WaitForCommitCompletion() = 0;
  virtual HRESULT CreateTargetForHwnd(HWND window, BOOL topmost, IDCompositionTarget** target) = 0;
  virtual HRESULT CreateVisual(IDCompositionVisual** visual) = 0;
};
struct IDCompositionDevice2 : IUnknown {
  static constexpr IID kIid{0x75f6468d, 0x1b8e, 0x447c, {0x9b, 0xc6, 0x75, 0xfe, 0xa8, 0x0b, 0x5b, 0x25}};
};

// The version 2 creation function; the renderer passes no rendering device and
// asks for IDCompositionDevice.
HRESULT DCompositionCreateDevice2(IUnknown* rendering_device, REFIID iid, void** device);
