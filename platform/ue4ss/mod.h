// The mod base class and the entry points a mod library exports.
#pragma once

#include <vector>

#include "platform/ue4ss/core_types.h"

namespace RC {

// The framework's Lua states; no mod here runs Lua, so they stay opaque.
struct LuaState;

// Virtuals in the framework's table order: the mod overrides the update and
// engine-ready callbacks and inherits the others as no-ops.
class CppUserModBase {
 public:
  CppUserModBase() = default;
  CppUserModBase(const CppUserModBase&) = delete;
  CppUserModBase& operator=(const CppUserModBase&) = delete;
  virtual ~CppUserModBase() = default;

  // Called once per framework update, on the framework's own thread (not
  // the game thread: engine objects belong to the game thread's tick).
  virtual void on_update() {}
  // Called once the engine is ready (core objects exist).
  virtual void on_unreal_init() {}
  virtual void on_ui_init() {}
  virtual void on_program_start() {}
  // A Lua mod started or stopped: by mod name or not, with one hook state or all.
  virtual void on_lua_start(StringViewType /*mod_name*/, LuaState& /*lua*/, LuaState& /*main_lua*/,
                            LuaState& /*async_lua*/, std::vector<LuaState*>& /*hook_luas*/) {}
  virtual void on_lua_start(LuaState& /*lua*/, LuaState& /*main_lua*/, LuaState& /*async_lua*/,
                            std::vector<LuaState*>& /*hook_luas*/) {}
  virtual void on_lua_start(StringViewType /*mod_name*/, LuaState& /*lua*/, LuaState& /*main_lua*/,
                            LuaState& /*async_lua*/, LuaState* /*hook_lua*/) {}
  virtual void on_lua_start(LuaState& /*lua*/, LuaState& /*main_lua*/, LuaState& /*async_lua*/,
                            LuaState* /*hook_lua*/) {}
  virtual void on_lua_stop(StringViewType /*mod_name*/, LuaState& /*lua*/, LuaState& /*main_lua*/,
                           LuaState& /*async_lua*/, std::vector<LuaState*>& /*hook_luas*/) {}
  virtual void on_lua_stop(LuaState& /*lua*/, LuaState& /*main_lua*/, LuaState& /*async_lua*/,
                           std::vector<LuaState*>& /*hook_luas*/) {}
  virtual void on_lua_stop(StringViewType /*mod_name*/, LuaState& /*lua*/, LuaState& /*main_lua*/,
                           LuaState& /*async_lua*/, LuaState* /*hook_lua*/) {}
  virtual void on_lua_stop(LuaState& /*lua*/, LuaState& /*main_lua*/, LuaState& /*async_lua*/,
                           LuaState* /*hook_lua*/) {}
  virtual void on_dll_load(StringViewType /*dll_name*/) {}
  // Draws the mod's tab of the framework's window (none here).
  virtual void render_tab() {}
  // Called once every C++ mod has been started.
  virtual void on_cpp_mods_loaded() {}

  StringType ModName;
  StringType ModVersion;
  StringType ModDescription;
  StringType ModAuthors;
  StringType ModIntendedSDKVersion;
};

}  // namespace RC

// Entry points a mod library exports (C linkage, default visibility):
//   RC::CppUserModBase* start_mod();
//   void uninstall_mod(RC::CppUserModBase* mod);
#define KVO_MOD_API extern "C" __attribute__((visibility("default")))
