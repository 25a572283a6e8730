// The module's resource table, its providers, and the Load... calls that read it.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/state.h"
#include "platform/resources.h"

namespace kestrin::platform {

namespace {

// Function-local statics: registrars in other files may run before anything here is initialised.
std::vector<ResourceProvider>& Providers() {
    // Kept in the order the registrars ran, which is also the order ModuleResources runs them in.
    static std::vector<ResourceProvider> providers;
    return providers;
}

// The flag is kept apart from the table because a table can be empty and still be up to date, when
// no provider added anything.
struct ModuleTable {
    ResourceTable table;
    bool filled = false;
};

ModuleTable& Module() {
    static ModuleTable module;
    return module;
}

// The result points into the map itself, so it is good only until that entry is erased or the
// table is cleared. Null means the id has no entry.
template <typename Map>
const typename Map::mapped_type* FindIn(const Map& map, unsigned id) {
    auto it = map.find(id);
    return it == map.end() ? nullptr : &it->second;
}

}  // namespace

// Assigning through the index makes a second add with the same id replace the first, so the
// provider that runs later wins. The other Add... methods work the same way.
void ResourceTable::AddString(unsigned id, std::string text) {
    strings_[id] = std::move(text);
}
void ResourceTable::AddMenu(unsigned id, MenuResource menu) {
    menus_[id] = std::move(menu);
}
void ResourceTable::AddAccelerators(unsigned id, AcceleratorTable table) {
    accelerators_[id] = std::move(table);
}
void ResourceTable::AddDialog(unsigned id, DialogTemplate dialog) {
    dialogs_[id] = std::move(dialog);
}
void ResourceTable::AddIconGroup(unsigned id, IconGroup group) {
    iconGroups_[id] = std::move(group);
}

const std::string* ResourceTable::FindString(unsigned id) const {
    return FindIn(strings_, id);
}
const MenuResource* ResourceTable::FindMenu(unsigned id) const {
    return FindIn(menus_, id);
}
const AcceleratorTable* ResourceTable::FindAccelerators(unsigned id) const {
    return FindIn(accelerators_, id);
}
const DialogTemplate* ResourceTable::FindDialog(unsigned id) const {
    return FindIn(dialogs_, id);
}
const IconGroup* ResourceTable::FindIconGroup(unsigned id) const {
    return FindIn(iconGroups_, id);
}

// Every pointer handed out earlier by a Find... method is dead after this.
void ResourceTable::Clear() {
    strings_.clear();
    menus_.clear();
    accelerators_.clear();
    dialogs_.clear();
    iconGroups_.clear();
}

// Fills the table on the first call, and again on the first call after a registrar has emptied it.
// Other calls return the table as it is.
ResourceTable& ModuleResources() {
    ModuleTable& m = Module();
    if (!m.filled) {
        m.filled = true;  // before running them, so a provider may read the table
        for (ResourceProvider provider : Providers()) {
            provider(m.table);
        }
    }
    return m.table;
}

// Rebuilds at once. The handles kept in State stay usable, since they record only a resource
// number, which is looked up in the new table.
void ResetResources() {
    ModuleTable& m = Module();
    m.table.Clear();
    m.filled = false;
    ModuleResources();
}

// Registering throws away what is already loaded, and the next ModuleResources call runs all the
// providers again. A provider may therefore run more than once and must add its full set each
// time.
ResourceRegistrar::ResourceRegistrar(ResourceProvider provider) {
    if (provider != nullptr) {
        Providers().push_back(provider);
        Module().filled = false;  // a late registrar still gets its turn
        Module().table.Clear();
    }
}

}  // namespace kestrin::platform

namespace kestrin::platform::core {

namespace {

// Made at the first call and kept for the life of the process, across Reset.
std::uintptr_t& ModuleInstanceValue() {
    static std::uintptr_t value = 0;
    return value;
}

}  // namespace

HINSTANCE ModuleInstance() {
    std::uintptr_t& value = ModuleInstanceValue();
    if (value == 0) {
        value = NewHandle(HandleKind::Instance);  // 0 only when no value is free: tried again
    }
    return ToHandle<HINSTANCE>(value);
}

// Compares with the stored value and does not go through ModuleInstance(), which could ask
// NewHandle for a new one in the middle of a liveness check. The test for 0 matters because the
// stored value is 0 until the instance is made.
bool IsLiveInstance(std::uintptr_t value) {
    return value != 0 && value == ModuleInstanceValue();
}

bool IsModuleInstance(HINSTANCE instance) {
    return instance == nullptr || instance == ModuleInstance();
}

// 0 doubles as the failure value, so no resource can be numbered 0. "#123" gives 123, while "#",
// "#0", "#12x" and "#70000" all give 0.
unsigned ResourceNumber(LPCSTR name) {
    if (name == nullptr) {
        return 0;
    }
    // Such a name is a number carried in the pointer, not an address, so this test must come
    // before anything reads through it.
    if (IS_INTRESOURCE(name)) {
        return static_cast<unsigned>(FromHandle(name));
    }
    if (name[0] != '#' || name[1] == '\0') {
        return 0;
    }
    char* end = nullptr;
    unsigned long value = std::strtoul(name + 1, &end, 10);
    // A number too big for unsigned long comes back as ULONG_MAX, so the upper bound refuses it as
    // well.
    if (*end != '\0' || value == 0 || value > 0xFFFF) {
        return 0;
    }
    return static_cast<unsigned>(value);
}

}  // namespace kestrin::platform::core

using namespace kestrin::platform;
using namespace kestrin::platform::core;

namespace {

// The gap between the two ranges holds the half-width katakana, which are single bytes.
bool IsCp932LeadByte(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// Checks the instance and name of a Load... call; 0 with a diagnostic when they do not fit.
unsigned ResourceId(HINSTANCE instance, LPCSTR name, const char* call) {
    if (!IsModuleInstance(instance)) {
        LogOnce(std::string(call) + ":instance", std::string(call) + ": " +
                                                     HandleText(FromHandle(instance)) +
                                                     " is not the module instance");
        return 0;
    }
    unsigned id = ResourceNumber(name);
    if (id == 0) {
        LogOnce(std::string(call) + ":name",
                std::string(call) + ": resources are named by number here");
    }
    return id;
}

}  // namespace

// Only null finds the module; any name at all, even the program's own, gives null.
HMODULE GetModuleHandleA(LPCSTR moduleName) {
    return moduleName == nullptr ? ModuleInstance() : nullptr;
}

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size) {
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    // Ends the text before the checks below, so their early returns leave an empty string in the
    // buffer.
    buffer[0] = '\0';
    if (!IsModuleInstance(instance)) {
        LogOnce("LoadStringA:instance", "LoadStringA: not the module instance");
        return 0;
    }
    const std::string* text = ModuleResources().FindString(id);
    if (text == nullptr) {
        return 0;
    }
    // At most size − 1 bytes, and never half of a double-byte character: a lone lead byte would
    // swallow the terminator when the text is decoded.
    std::size_t limit = static_cast<std::size_t>(size - 1);
    // With the bytes 41 82 A0 82 A2 and size 4 the limit is 3: n goes to 1, then 3, and the next
    // pair would need 5, so three bytes are copied. With size 3 the limit is 2 and only the first
    // byte fits.
    std::size_t n = 0;
    while (n < text->size()) {
        std::size_t step = IsCp932LeadByte(static_cast<unsigned char>((*text)[n])) ? 2 : 1;
        if (n + step > limit || n + step > text->size()) {
            break;
        }
        n += step;
    }
    std::memcpy(buffer, text->data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
    // Has to come before ResourceId, which takes null for the module and would look among its own
    // icons.
    if (instance == nullptr) {
        LogOnce("LoadIconA:system", "LoadIconA: system icons are not offered");
        return nullptr;
    }
    unsigned id = ResourceId(instance, name, "LoadIconA");
    if (id == 0) {
        return nullptr;
    }
    if (ModuleResources().FindIconGroup(id) == nullptr) {
        LogOnce("LoadIconA:missing:" + std::to_string(id),
                "LoadIconA: icon group " + std::to_string(id) + " is not among the resources");
        return nullptr;
    }
    State& s = Core();
    auto key = std::make_pair(ModuleInstance(), id);
    auto it = s.iconByGroup.find(key);
    if (it != s.iconByGroup.end()) {
        return ToHandle<HICON>(it->second);  // the same icon each time, as for a shared resource
    }
    std::uintptr_t handle = NewHandle(HandleKind::Icon);
    if (handle == 0) {
        return nullptr;
    }
    // The two maps mirror each other: this one finds the handle for a group, the other finds the
    // group when a window class hands the handle back. An entry must be added to both.
    s.iconByGroup.emplace(key, handle);
    s.icons.emplace(handle, key);
    return ToHandle<HICON>(handle);
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
    if (instance != nullptr || name != IDC_ARROW) {
        LogOnce("LoadCursorA:other", "LoadCursorA: only the system arrow cursor is offered");
        return nullptr;
    }
    State& s = Core();
    if (s.arrowCursor == 0) {
        s.arrowCursor = NewHandle(HandleKind::Cursor);  // stays 0 when no value is free
    }
    return ToHandle<HCURSOR>(s.arrowCursor);
}

HACCEL LoadAcceleratorsA(HINSTANCE instance, LPCSTR name) {
    unsigned id = ResourceId(instance, name, "LoadAcceleratorsA");
    if (id == 0) {
        return nullptr;
    }
    if (ModuleResources().FindAccelerators(id) == nullptr) {
        LogOnce("LoadAcceleratorsA:missing:" + std::to_string(id),
                "LoadAcceleratorsA: accelerator table " + std::to_string(id) +
                    " is not among the resources");
        return nullptr;
    }
    State& s = Core();
    // Keyed by the real instance and not the argument, so a call with null and one with the
    // module's handle share one HACCEL.
    auto key = std::make_pair(ModuleInstance(), id);
    auto it = s.acceleratorsById.find(key);
    if (it != s.acceleratorsById.end()) {
        return ToHandle<HACCEL>(it->second);
    }
    std::uintptr_t handle = NewHandle(HandleKind::Accelerators);
    // Nothing is recorded on failure, so a later call tries again.
    if (handle == 0) {
        return nullptr;
    }
    s.acceleratorsById.emplace(key, handle);
    s.accelerators.emplace(handle, key);
    return ToHandle<HACCEL>(handle);
}
