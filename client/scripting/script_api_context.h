// What every script API function carries: the resource it acts for, that
// resource's cache directory and catalog files, the host, the clock and the
// instance's key bindings. One context per script instance, shared by its
// closures, so a function always acts for the state it was registered in.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/runtime/client_script_host.h"
#include "client/scripting/script_catalog.h"

namespace Brask::Client {

class ScriptKeyBindings;

struct ScriptApiContext {
    std::string resource;
    std::filesystem::path directory;        // the resource's root in the cache
    std::vector<ScriptCatalogFile> files;   // the resource's catalog entries of kind "file"
    ClientScriptHost* host = nullptr;       // not owned; outlives the state
    std::function<double()> clock;          // steady milliseconds since a fixed origin
    ScriptKeyBindings* keys = nullptr;      // owned by the instance; outlives the state
};

using ScriptApiContextPtr = std::shared_ptr<const ScriptApiContext>;

}  // namespace Brask::Client
