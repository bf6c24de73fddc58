// The mod base class and the entry points a mod library exports.
#pragma once

#include "platform/ue4ss/core_types.h"

namespace RC {

class CppUserModBase {
 public:
  CppUserModBase() = default;
  CppUserModBase(const CppUserModBase&) = delete;
  CppUserModBase& operator=(const CppUserModBase&) = delete;
  virtual ~CppUserModBase() = default;

  // Called once per framework update, on the game thread.
  virtual void on_update() {}
  // Called once the engine is ready (core objects exist).
  virtual void on_unreal_init() {}
  virtual void on_program_start() {}
  virtual void on_dll_load(StringViewType /*dll_name*/) {}
  virtual void on_ui_init() {}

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
