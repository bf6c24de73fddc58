// DXGI formats and sample descriptions shared by D3D12 and DXGI; the values are
// the documented DXGI_FORMAT numbers of the formats the layer supports.
#pragma once

#include "platform/d3d12/com_base.h"

enum DXGI_FORMAT : UINT {
  DXGI_FORMAT_UNKNOWN = 0,
  DXGI_FORMAT_R32G32_FLOAT = 16,
  DXGI_FORMAT_D32_FLOAT_S8X24_UINT = 20,
  DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS = 21,
  DXGI_FORMAT_R8G8B8A8_UNORM = 28,
  DXGI_FORMAT_R32_UINT = 42,
};

struct DXGI_SAMPLE_DESC {
  UINT Count;
  UINT Quality;
};

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
