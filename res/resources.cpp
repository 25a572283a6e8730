// The program's resource set: string table, class menu, accelerators, About dialog and icons.
// Texts are code page 932 bytes written as escapes; the comment beside each gives the text.
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/resources.h"
#include "res/icons.h"
#include "res/resource.h"

namespace kestrin::res {
namespace {

using platform::Accelerator;
using platform::AcceleratorTable;
using platform::DialogControl;
using platform::DialogTemplate;
using platform::MenuEntry;
using platform::MenuResource;
using platform::ResourceTable;

MenuEntry Item(const char* text, std::uint16_t command) {
    MenuEntry entry;
    entry.text = text;
    entry.commandId = command;
    return entry;
}

MenuEntry Popup(const char* text, std::vector<MenuEntry> entries) {
    MenuEntry entry;
    entry.text = text;
    entry.popup = true;
    entry.entries = std::move(entries);
    return entry;
}

MenuResource MainMenu() {
    MenuResource menu;
    menu.entries.push_back(
        // ファイル(&F) ▸ アプリケーションの終了(&X)
        Popup("\x83\x74\x83\x40\x83\x43\x83\x8b(&F)",
              {Item("\x83\x41\x83\x76\x83\x8a\x83\x50\x81\x5b\x83\x56\x83\x87\x83\x93\x82\xcc"
                    "\x8f\x49\x97\xb9(&X)",
                    IDM_EXIT)}));
    menu.entries.push_back(
        // ヘルプ(&H) ▸ バージョン情報 ...(&A)
        Popup(
            "\x83\x77\x83\x8b\x83\x76(&H)",
            {Item("\x83\x6f\x81\x5b\x83\x57\x83\x87\x83\x93\x8f\xee\x95\xf1 ...(&A)", IDM_ABOUT)}));
    return menu;
}

// Alt+"?" and Alt+"/" open the About box: character codes, so "?" works whatever the keyboard.
AcceleratorTable MainAccelerators() {
    AcceleratorTable table;
    table.entries.push_back(Accelerator{'?', true, IDM_ABOUT});
    table.entries.push_back(Accelerator{'/', true, IDM_ABOUT});
    return table;
}

DialogControl Control(const char* className, std::uint32_t style, int id, const char* text, int x,
                      int y, int width, int height) {
    DialogControl control;
    control.className = className;
    control.style = style;
    control.id = id;
    control.text = text;
    control.x = x;
    control.y = y;
    control.width = width;
    control.height = height;
    return control;
}

// The About box, in dialog units.
DialogTemplate AboutDialog() {
    DialogTemplate dialog;
    dialog.style = WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
    dialog.exStyle = 0;
    dialog.x = 22;
    dialog.y = 17;
    dialog.width = 230;
    dialog.height = 75;
    dialog.caption = "\x83\x6f\x81\x5b\x83\x57\x83\x87\x83\x93\x8f\xee\x95\xf1";  // バージョン情報
    dialog.fontName = "System";
    dialog.fontPointSize = 9;

    DialogControl icon =
        Control("STATIC", SS_ICON | WS_CHILD | WS_VISIBLE, IDC_ABOUT_ICON, "", 14, 9, 16, 16);
    icon.iconGroup = IDI_KESTRIN;
    dialog.controls.push_back(icon);
    dialog.controls.push_back(Control("STATIC",
                                      SS_LEFT | SS_NOPREFIX | WS_GROUP | WS_CHILD | WS_VISIBLE,
                                      IDC_STATIC, "kestrin Version 1.0", 49, 10, 119, 8));
    dialog.controls.push_back(
        Control("BUTTON", BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP | WS_CHILD | WS_VISIBLE, IDOK,
                "OK", 195, 6, 30, 11));
    return dialog;
}

void ProvideResources(ResourceTable& table) {
    table.AddString(IDS_APP_TITLE, "kestrin");
    table.AddString(IDC_KESTRIN, "KESTRIN");
    table.AddMenu(IDC_KESTRIN, MainMenu());
    table.AddAccelerators(IDC_KESTRIN, MainAccelerators());
    table.AddDialog(IDD_ABOUTBOX, AboutDialog());
    // The class icon and the small class icon show the same picture.
    table.AddIconGroup(IDI_KESTRIN, MakeWindowIconGroup());
    table.AddIconGroup(IDI_SMALL, MakeWindowIconGroup());
}

const platform::ResourceRegistrar kRegistrar(ProvideResources);

}  // namespace
}  // namespace kestrin::res
