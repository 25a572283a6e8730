// The program's resources as the platform layer looks them up: strings, menus, accelerator
// tables, dialog templates and icon groups, each keyed by number, for the one module instance.
//
// res/ fills the table; the layer's LoadStringA, LoadIconA, LoadAcceleratorsA, DialogBoxParamA
// and the class menu read it. Texts are code page 932 bytes exactly as the program holds them.
//
// Two ways in:
// - The program: res/ embeds the compiled resource file of res/kestrin.rc and defines a provider
//   that reads it with ReadResourceFile, and a namespace-scope ResourceRegistrar that names the
//   provider. The registrar runs during static initialisation and only records the provider; the
//   table runs every recorded provider the first time it is used and again on every
//   ResetResources. A static library drops object files nothing refers to, so the file holding a
//   registrar must be linked as an object (an OBJECT library, or a source of the executable).
// - Tests: register a small set of their own with the Add... calls, and ResetResources between
//   tests (which the headless backend's Reset does).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kestrin::platform {

// One entry of a menu: a popup (with entries of its own) or a command item.
struct MenuEntry {
    std::string text;             // CP932; '&' marks the mnemonic, "&&" is a literal '&'
    std::uint16_t commandId = 0;  // the WM_COMMAND id of an item; 0 for a popup
    bool popup = false;           // true: opens `entries` instead of sending a command
    std::vector<MenuEntry> entries;
};

// A menu resource: the entries of its bar, left to right.
struct MenuResource {
    std::vector<MenuEntry> entries;
};

// One accelerator: a character code (not a virtual key) with or without Alt held.
struct Accelerator {
    std::uint16_t key = 0;      // the character as WM_CHAR / WM_SYSCHAR carry it in wParam
    bool alt = false;           // matches only with Alt held (lParam bit 29), or only without
    std::uint16_t command = 0;  // sent as WM_COMMAND with HIWORD(wParam) = 1
};

struct AcceleratorTable {
    std::vector<Accelerator> entries;
};

// One control of a dialog template. Position and size are in dialog units.
struct DialogControl {
    std::string className;    // "STATIC", "BUTTON", "EDIT", ... (ASCII)
    std::uint32_t style = 0;  // WS_CHILD | WS_VISIBLE | class style bits (SS_ICON, BS_...)
    std::uint32_t exStyle = 0;
    int id = 0;                   // -1 for controls nobody addresses (IDC_STATIC)
    std::string text;             // CP932; empty for an icon control
    std::uint16_t iconGroup = 0;  // SS_ICON: the icon group shown; 0 otherwise
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A dialog template. Position and size are in dialog units relative to the owner.
struct DialogTemplate {
    std::uint32_t style = 0;  // WS_ and DS_ bits as the template declares them
    std::uint32_t exStyle = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::string caption;   // CP932
    std::string fontName;  // CP932 face name of DS_SETFONT ("System")
    int fontPointSize = 0;
    std::vector<DialogControl> controls;
};

// One image of an icon group, already expanded to 32-bit pixels.
struct IconImage {
    int width = 0;
    int height = 0;
    int bitDepth = 32;    // depth it was designed at: 4 (16 colours), 8 (256 colours) or 32
    int colourCount = 0;  // palette size for palette depths (16, 256); 0 for 32 bpp
    std::vector<std::uint32_t> pixels;  // width × height, rows top-down, 0xAARRGGBB
};

// An icon group: the same picture at several sizes and depths.
struct IconGroup {
    std::vector<IconImage> images;
};

// Everything one module instance holds, keyed by number. Adding an id that is already present
// replaces it. Find... returns null for an id that is not there; pointers stay valid until the
// next Add/Reset of the same kind.
class ResourceTable {
public:
    void AddString(unsigned id, std::string text);
    void AddMenu(unsigned id, MenuResource menu);
    void AddAccelerators(unsigned id, AcceleratorTable table);
    void AddDialog(unsigned id, DialogTemplate dialog);
    void AddIconGroup(unsigned id, IconGroup group);

    const std::string* FindString(unsigned id) const;
    const MenuResource* FindMenu(unsigned id) const;
    const AcceleratorTable* FindAccelerators(unsigned id) const;
    const DialogTemplate* FindDialog(unsigned id) const;
    const IconGroup* FindIconGroup(unsigned id) const;

    void Clear();

private:
    std::map<unsigned, std::string> strings_;
    std::map<unsigned, MenuResource> menus_;
    std::map<unsigned, AcceleratorTable> accelerators_;
    std::map<unsigned, DialogTemplate> dialogs_;
    std::map<unsigned, IconGroup> iconGroups_;
};

// Fills a table; recorded by a ResourceRegistrar and run by the table itself.
using ResourceProvider = void (*)(ResourceTable& table);

// The module's table. On first use it runs every recorded provider.
ResourceTable& ModuleResources();

// Empties the module's table and runs the recorded providers again: the program's own
// resources come back, whatever a test added is gone.
void ResetResources();

// Records a provider at static initialisation; safe in any initialisation order.
class ResourceRegistrar {
public:
    explicit ResourceRegistrar(ResourceProvider provider);
};

// Reads a compiled resource file (what the resource compiler makes of a .rc script, the .res
// format) into `table`: string tables, menus, accelerator tables, DIALOG templates and icon groups
// with their images (4- and 8-bit palette and 32-bit DIBs with their AND masks). Texts are UTF-16
// there and code page 932 in the table. Resources of other types are skipped. Where one resource
// is present in several languages, the neutral one is taken, else Japanese, else English, else the
// first. Returns false and sets `error` to what is wrong and where, adding nothing to the table,
// when the file is malformed or holds what this layer cannot show (a MENUEX or DIALOGEX template,
// a named resource, a virtual-key accelerator, a text outside code page 932 ...). Never reads
// outside [data, data + size).
bool ReadResourceFile(const unsigned char* data, std::size_t size, ResourceTable& table,
                      std::string* error);

}  // namespace kestrin::platform
