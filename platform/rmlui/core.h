#pragma once
// Library entry points: interfaces, initialisation, contexts and fonts.
// Including this header gives the whole API.

#include "platform/rmlui/context.h"
#include "platform/rmlui/element.h"
#include "platform/rmlui/element_document.h"
#include "platform/rmlui/elements.h"
#include "platform/rmlui/event.h"
#include "platform/rmlui/file_interface.h"
#include "platform/rmlui/input.h"
#include "platform/rmlui/log.h"
#include "platform/rmlui/render_interface.h"
#include "platform/rmlui/system_interface.h"
#include "platform/rmlui/text_input_handler.h"
#include "platform/rmlui/types.h"
#include "platform/rmlui/variant.h"

namespace Rml {

namespace Style {
enum class FontWeight : unsigned short { Auto = 0, Normal = 400, Bold = 700 };
enum class FontStyle : unsigned char { Normal, Italic };
}  // namespace Style

// The interfaces must outlive Shutdown. Without a file interface the
// library reads files directly.
void SetSystemInterface(SystemInterface* system_interface);
SystemInterface* GetSystemInterface();
void SetRenderInterface(RenderInterface* render_interface);
RenderInterface* GetRenderInterface();
void SetFileInterface(FileInterface* file_interface);
FileInterface* GetFileInterface();
void SetTextInputHandler(TextInputHandler* text_input_handler);
TextInputHandler* GetTextInputHandler();

// Uses a default system interface when none was set; false only when
// FreeType cannot start.
bool Initialise();
// Destroys every context and releases every texture and geometry.
void Shutdown();
String GetVersion();

// Null when the name is taken or no render interface is known.
Context* CreateContext(const String& name, Vector2i dimensions, RenderInterface* render_interface = nullptr,
                       TextInputHandler* text_input_handler = nullptr);
bool RemoveContext(const String& name);
Context* GetContext(const String& name);
Context* GetContext(int index);
int GetNumContexts();

// Loads a font face from a file through the file interface.
bool LoadFontFace(const String& file_path, bool fallback_face = false, Style::FontWeight weight = Style::FontWeight::Auto);
bool LoadFontFace(Span<const byte> data, const String& family, Style::FontStyle style,
                  Style::FontWeight weight = Style::FontWeight::Auto, bool fallback_face = false);

void ReleaseTextures();
void ReleaseCompiledGeometry();

}  // namespace Rml
