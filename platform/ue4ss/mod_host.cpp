#include <dlfcn.h>

#include <stdexcept>

#include "platform/ue4ss/stand_in.h"

namespace RC::Unreal::StandIn {
namespace {
using StartMod = CppUserModBase* (*)();
using UninstallMod = void (*)(CppUserModBase*);
}  // namespace

ModHost::~ModHost() {
  try {
    Unload();
  } catch (...) {
  }
}

void ModHost::Load(const std::string& path) {
  if (handle_ != nullptr) throw std::runtime_error("a mod is already loaded");
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char* err = dlerror();
    throw std::runtime_error(std::string("cannot open mod: ") + (err != nullptr ? err : path));
  }
  auto start = reinterpret_cast<StartMod>(dlsym(h, "start_mod"));
  if (start == nullptr || dlsym(h, "uninstall_mod") == nullptr) {
    dlclose(h);
    throw std::runtime_error("mod does not export start_mod and uninstall_mod");
  }
  CppUserModBase* mod = start();
  if (mod == nullptr) {
    dlclose(h);
    throw std::runtime_error("start_mod returned no mod");
  }
  handle_ = h;
  mod_ = mod;
  mod_->on_program_start();
  // This host loads one mod, so every C++ mod is loaded once it started.
  mod_->on_cpp_mods_loaded();
}

void ModHost::FireEngineReady() {
  if (mod_ != nullptr) mod_->on_unreal_init();
}

void ModHost::FireUpdate() {
  if (mod_ != nullptr) mod_->on_update();
}

void ModHost::Frame(float delta_seconds) {
  FireUpdate();
  Tick(delta_seconds);
}

void ModHost::Unload() {
  if (handle_ == nullptr) return;
  auto uninstall = reinterpret_cast<UninstallMod>(dlsym(handle_, "uninstall_mod"));
  if (uninstall != nullptr && mod_ != nullptr) uninstall(mod_);
  mod_ = nullptr;
  // The mod's callbacks stay registered with the engine (the framework does
  // not unregister them), so its code must stay mapped: leave the library open.
  handle_ = nullptr;
}

}  // namespace RC::Unreal::StandIn
