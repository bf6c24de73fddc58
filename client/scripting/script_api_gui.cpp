/*
 * Exposes the host's GUI document operations as Lua globals. Each closure converts its arguments,
 * makes one host call and returns the host's answer to the script unchanged in meaning. Scripts
 * refer to a document by the number guiLoadDocument returned, which passes through document_handle
 * on its way back to the host. Only loading and chat registration also send the resource name.
 */
#include "client/scripting/script_api_gui.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Brask::Client {

namespace {

// The single conversion for every function that takes a document, so all of them read a handle the
// same way.
std::uint64_t document_handle(const sol::rounded_integer& handle) {
    return static_cast<std::uint64_t>(handle.value);  // all 64 bits
}


}  // namespace

// Without a host nothing is registered and the GUI names stay unset, unlike the log functions,
// which exist regardless and check the host on each call.
void install_gui_api(sol::state_view& lua, const ScriptApiContextPtr& context) {
    const ScriptApiContextPtr c = context;
    // A raw pointer copied into the closures. They do not keep the host alive, so it must outlive
    // the Lua state, as the context requires.
    ClientScriptHost* host = c->host;
    if (host == nullptr) return;
    // Captures the context as well, because the host needs the resource name and its cache
    // directory as the root for the path. The handle is returned as exact_unsigned, the
    // counterpart of the rounded_integer the other functions accept.
    lua.set_function("guiLoadDocument", [c, host](std::string path) {
        return sol::exact_unsigned{host->gui_load_document(c->resource, c->directory, path)};
    });
    lua.set_function("guiShow", [host](sol::rounded_integer d) { return host->gui_show(document_handle(d)); });
    lua.set_function("guiHide", [host](sol::rounded_integer d) { return host->gui_hide(document_handle(d)); });
    lua.set_function("guiClose", [host](sol::rounded_integer d) { return host->gui_close(document_handle(d)); });
    lua.set_function("guiSetValue", [host](sol::rounded_integer d, std::string element, std::string value) {
        return host->gui_set_value(document_handle(d), element, value);
    });
    // Returns the host's string directly, so an empty value reaches the script as an empty string
    // rather than nil.
    lua.set_function("guiGetValue", [host](sol::rounded_integer d, std::string element) {
        return host->gui_get_value(document_handle(d), element);
    });
    lua.set_function("guiSetInnerRML", [host](sol::rounded_integer d, std::string element, std::string markup) {
        return host->gui_set_inner_rml(document_handle(d), element, markup);
    });
    // With only the three required arguments, as in guiAppendText(d, 'log', 'hi'), the host
    // receives empty strings for both author and colour.
    lua.set_function("guiAppendText", [host](sol::rounded_integer d, std::string element, std::string text,
                                             std::optional<std::string> author, std::optional<std::string> colour) {
        // Author and text travel apart, so an author holding ":" stays whole;
        // without an author the line is a system line. Author and colour count
        // only as Lua strings, like every optional.
        return host->gui_append_text(document_handle(d), element, text, author.value_or(""), colour.value_or(""));
    });
    lua.set_function("guiFocus", [host](sol::rounded_integer d, std::string element) {
        return host->gui_focus(document_handle(d), element);
    });
    lua.set_function("guiSetClass", [host](sol::rounded_integer d, std::string element, std::string name, bool on) {
        return host->gui_set_class(document_handle(d), element, name, on);
    });
    // Element, name and value are all plain strings, so the compiler cannot catch a swapped order;
    // keep it in step with the host's parameters.
    lua.set_function("guiSetAttribute", [host](sol::rounded_integer d, std::string element, std::string name,
                                               std::string value) {
        return host->gui_set_attribute(document_handle(d), element, name, value);
    });
    lua.set_function("guiGetAttribute", [host](sol::rounded_integer d, std::string element, std::string name) {
        return host->gui_get_attribute(document_handle(d), element, name);
    });
    lua.set_function("guiRemoveAttribute", [host](sol::rounded_integer d, std::string element, std::string name) {
        return host->gui_remove_attribute(document_handle(d), element, name);
    });
    lua.set_function("guiSetDisabled", [host](sol::rounded_integer d, std::string element, bool disabled) {
        return host->gui_set_disabled(document_handle(d), element, disabled);
    });
    // Scripts pass the input before the list, the reverse of the host's order: guiRegisterChat(d,
    // 'in', 'log') reaches the host as "log", then "in". Both are strings, so a wrong order would
    // still compile.
    lua.set_function("guiRegisterChat", [c, host](sol::rounded_integer d, std::string input, std::string list) {
        // The host takes the message list as the chat's container and the input after it.
        return host->gui_register_chat(c->resource, document_handle(d), list, input);
    });
    // Takes no document handle; the host receives only the flag.
    lua.set_function("guiSetChatActive", [host](bool active) { return host->gui_set_chat_active(active); });
    // An omitted focus element becomes an empty string, so the host cannot tell it from an
    // explicitly empty one.
    lua.set_function("guiSetInputActive", [host](sol::rounded_integer d, bool active,
                                                 std::optional<std::string> focus) {
        return host->gui_set_input_active(document_handle(d), active, focus.value_or(""));
    });
}

}  // namespace Brask::Client
