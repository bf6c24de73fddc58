#include "client/scripting/script_api_gui.h"

#include <gtest/gtest.h>

#include "client/scripting/script_api_test_support.h"

namespace Brask::Client {
namespace {

class GuiApiTest : public ScriptApiTest {
protected:
    void SetUp() override {
        ScriptApiTest::SetUp();
        auto context = make_context();
        context->directory = "/cache/resources/r";
        install_gui_api(*lua_, context);
    }
};

TEST_F(GuiApiTest, ArgumentsReachTheHostByTheApiConventions) {
    const ApiCase cases[] = {
        {"return show(guiLoadDocument('ui/chat.rml'))", "7", "gui_load_document r /cache/resources/r ui/chat.rml"},
        {"return show(guiLoadDocument(12))", "7", "gui_load_document r /cache/resources/r 12"},
        {"return show(guiShow())", "true", "gui_show 0"},
        {"return show(guiShow('x'))", "true", "gui_show 0"},
        {"return show(guiShow(2.5))", "true", "gui_show 3"},
        {"return show(guiHide(-2.5))", "true", "gui_hide 18446744073709551613"},
        {"return show(guiClose(2^53))", "true", "gui_close 9007199254740992"},
        {"return show(guiShow(1e300))", "true", "gui_show 0"},
        {"return show(guiSetValue(7, 'name', 42))", "true", "gui_set_value 7 [name] [42]"},
        {"return show(guiSetValue(7, {}, nil))", "true", "gui_set_value 7 [] []"},
        {"return show(guiGetValue(7, 'name'))", "text", "gui_get_value 7 [name]"},
        {"return show(guiSetInnerRML(7, 'box', '<b>x</b>'))", "true", "gui_set_inner_rml 7 [box] [<b>x</b>]"},
        {"return show(guiFocus(7, 'box'))", "true", "gui_focus 7 [box]"},
        {"return show(guiSetClass(7, 'box', 'hot', 0))", "true", "gui_set_class 7 [box] [hot] on"},
        {"return show(guiSetClass(7, 'box', 'hot'))", "true", "gui_set_class 7 [box] [hot] off"},
        {"return show(guiSetAttribute(7, 'box', 'src', 'a.png'))", "true",
         "gui_set_attribute 7 [box] [src] [a.png]"},
        {"return show(guiGetAttribute(7, 'box', 'src'))", "text", "gui_get_attribute 7 [box] [src]"},
        {"return show(guiRemoveAttribute(7, 'box', 'src'))", "true", "gui_remove_attribute 7 [box] [src]"},
        {"return show(guiSetDisabled(7, 'send', false))", "true", "gui_set_disabled 7 [send] off"},
        {"return show(guiSetDisabled(7, 'send', ''))", "true", "gui_set_disabled 7 [send] on"},
        {"return show(guiRegisterChat(7, 'chat-input', 'chat-list'))", "true",
         "gui_register_chat r 7 list=[chat-list] input=[chat-input]"},
        {"return show(guiSetChatActive(true))", "true", "gui_set_chat_active on"},
        {"return show(guiSetChatActive())", "true", "gui_set_chat_active off"},
        {"return show(guiSetInputActive(7, true, 'name'))", "true", "gui_set_input_active 7 on [name]"},
        {"return show(guiSetInputActive(7, true, 5))", "true", "gui_set_input_active 7 on []"},
        {"return show(guiSetInputActive(7))", "true", "gui_set_input_active 7 off []"},
    };
    expect_cases(cases);
}

// Joined as "author: text", an author holding ":" was split at its own colon
// when the line was rebuilt; author and text now reach the host apart.
TEST_F(GuiApiTest, AppendTextCarriesAuthorAndTextApart) {
    const ApiCase cases[] = {
        {"return show(guiAppendText(7, 'log', 'hello', 'ann', '#ff8800'))", "true",
         "gui_append_text 7 [log] text=[hello] author=[ann] [#ff8800]"},
        {"return show(guiAppendText(7, 'log', 'hi: all', 'ann:bob'))", "true",
         "gui_append_text 7 [log] text=[hi: all] author=[ann:bob] []"},
        {"return show(guiAppendText(7, 'log', 'x', ':'))", "true", "gui_append_text 7 [log] text=[x] author=[:] []"},
        {"return show(guiAppendText(7, 'log', 'server restarting'))", "true",
         "gui_append_text 7 [log] text=[server restarting] author=[] []"},
        // Optionals count only as Lua strings: a number author or colour is absent.
        {"return show(guiAppendText(7, 'log', 'hi', 42))", "true", "gui_append_text 7 [log] text=[hi] author=[] []"},
        {"return show(guiAppendText(7, 'log', 'hi', 'ann', 0xff8800))", "true",
         "gui_append_text 7 [log] text=[hi] author=[ann] []"},
        {"return show(guiAppendText(7, 'log', 42, '7'))", "true", "gui_append_text 7 [log] text=[42] author=[7] []"},
        {"return show(guiAppendText(7, 'log', 'hi', nil, '#00ff00'))", "true",
         "gui_append_text 7 [log] text=[hi] author=[] [#00ff00]"},
        {"return show(guiAppendText(7, 'log', 'hi', {}, '#00ff00'))", "true",
         "gui_append_text 7 [log] text=[hi] author=[] [#00ff00]"},
        {"return show(guiAppendText(7, 'log', 'hi', ''))", "true", "gui_append_text 7 [log] text=[hi] author=[] []"},
    };
    expect_cases(cases);
}

TEST_F(GuiApiTest, RefusalsComeBackUnchanged) {
    host_.result = false;
    host_.document = 0;
    host_.text.clear();
    EXPECT_EQ(eval("return show(guiLoadDocument('../x.rml'), guiShow(7), guiGetValue(7, 'x'), guiSetChatActive(true))"),
              "0|false||false");
    host_.document = (1ull << 53) + 1;
    EXPECT_EQ(eval("local ok, e = pcall(guiLoadDocument, 'a.rml') return show(ok, e)"),
              "false|integer value will be misrepresented in lua");
    EXPECT_TRUE(host_.logs.empty());
}

}  // namespace
}  // namespace Brask::Client
