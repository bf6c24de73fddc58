// D3DCompile over glslang's HLSL front end: the code blob holds SPIR-V and the
// reflection the pipeline layer needs; errors come back as text in an error blob.
#pragma once

#include "platform/d3d12/com_base.h"

struct D3D_SHADER_MACRO {
  LPCSTR Name;
  LPCSTR Definition;
};
struct ID3DInclude;

inline constexpr UINT D3DCOMPILE_DEBUG = 0x1;
inline constexpr UINT D3DCOMPILE_SKIP_OPTIMIZATION = 0x4;
inline constexpr UINT D3DCOMPILE_OPTIMIZATION_LEVEL3 = 0x8000;

HRESULT D3DCompile(const void* source, SIZE_T source_size, LPCSTR source_name, const D3D_SHADER_MACRO* defines,
                   ID3DInclude* include, LPCSTR entry_point, LPCSTR target, UINT flags1, UINT flags2, ID3DBlob** code,
                   ID3DBlob** error_messages);
