// Reading a compiled resource file (.res) into the module's resource table.
//
// The file is a run of entries, each a header (data size, header size, type, name, language ...)
// then its data, every entry starting on a four-byte boundary; the first entry is empty and marks
// the format. All numbers are little-endian, all texts UTF-16. Each format is read through a
// bounded Reader that fails, with what it was reading, instead of stepping past the end, so no
// input, however damaged, makes the parser read outside the data it was given.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/backend.h"
#include "platform/platform.h"
#include "platform/resources.h"

namespace kestrin::platform {

namespace {

// Resource types read here; others (version, manifest, cursors, bitmaps ...) are skipped.
constexpr std::uint16_t kTypeIcon = 3;
constexpr std::uint16_t kTypeMenu = 4;
constexpr std::uint16_t kTypeDialog = 5;
constexpr std::uint16_t kTypeString = 6;
constexpr std::uint16_t kTypeAccelerator = 9;
constexpr std::uint16_t kTypeIconGroup = 14;

// Menu item flags of the standard menu template.
constexpr std::uint16_t kMenuPopup = 0x0010;
constexpr std::uint16_t kMenuEnd = 0x0080;
// The top level is depth 0, so depths 0 to 8 are read and a ninth nested popup is refused.
// ReadMenuItems calls itself once per level, and this limit keeps damaged data from driving that
// recursion until the stack runs out.
constexpr int kMenuDepthLimit = 8;

// Accelerator flags.
constexpr std::uint16_t kAccelVirtKey = 0x01;
// Accepted in an accelerator entry but not carried into the table.
constexpr std::uint16_t kAccelNoInvert = 0x02;
constexpr std::uint16_t kAccelShift = 0x04;
constexpr std::uint16_t kAccelControl = 0x08;
constexpr std::uint16_t kAccelAlt = 0x10;
constexpr std::uint16_t kAccelEnd = 0x80;

// Digits come off the low end and are put in front, without padding: 0x0411 gives "0x411". The
// loop tests at its end so that 0 still gives "0x0".
std::string Hex(std::uint32_t value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return "0x" + text;
}

// Reads little-endian fields from [data, data + size). The first read that would go past the end
// fails, records what it was reading, and so does every read after it.
class Reader {
public:
    // The bytes are borrowed, not copied, so they must outlive the Reader. Offsets, and with them
    // Align4, count from this data pointer, which is why each template or header gets a Reader of
    // its own that starts at its first byte.
    Reader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

    bool U8(std::uint8_t* value, const char* what) {
        if (!Need(1, what)) {
            return false;
        }
        *value = data_[at_++];
        return true;
    }
    // Put together from single bytes, so neither the host's byte order nor the alignment of the
    // data matters. On failure the value is left as it was.
    bool U16(std::uint16_t* value, const char* what) {
        if (!Need(2, what)) {
            return false;
        }
        *value = static_cast<std::uint16_t>(data_[at_] | (data_[at_ + 1] << 8));
        at_ += 2;
        return true;
    }
    // Two's complement by hand: 0xFFFF becomes 65535 - 65536 = -1, while 0x7FFF stays 32767.
    bool I16(int* value, const char* what) {
        std::uint16_t raw = 0;
        if (!U16(&raw, what)) {
            return false;
        }
        *value = raw >= 0x8000 ? static_cast<int>(raw) - 0x10000 : static_cast<int>(raw);
        return true;
    }
    // Read as two halves, low first. If only the low half is there, the position has already moved
    // by two, but the value is untouched and the recorded error stops later reads.
    bool U32(std::uint32_t* value, const char* what) {
        std::uint16_t low = 0;
        std::uint16_t high = 0;
        if (!U16(&low, what) || !U16(&high, what)) {
            return false;
        }
        *value = static_cast<std::uint32_t>(low) | (static_cast<std::uint32_t>(high) << 16);
        return true;
    }
    // A count of 0 succeeds even at the very end of the data, unless an earlier read has failed.
    bool Skip(std::size_t count, const char* what) {
        if (!Need(count, what)) {
            return false;
        }
        at_ += count;
        return true;
    }
    // To the next multiple of four from the start of the data.
    bool Align4(const char* what) { return Skip((4 - at_ % 4) % 4, what); }
    // A zero-terminated UTF-16 text.
    bool Text(std::u16string* text, const char* what) {
        text->clear();
        for (;;) {
            std::uint16_t unit = 0;
            if (!U16(&unit, what)) {
                // U16 has already recorded the failure through Need; this only adds the likely
                // cause to it.
                error_ += " (a text without its terminating zero)";
                return false;
            }
            if (unit == 0) {
                return true;
            }
            *text += static_cast<char16_t>(unit);
        }
    }
    // A name or ordinal: 0xFFFF then a number, else a zero-terminated text. An empty text (a
    // lone zero) means "none" in dialog templates; it comes back as an empty name.
    bool NameOrId(bool* isId, std::uint16_t* id, std::u16string* name, const char* what) {
        std::uint16_t first = 0;
        if (!U16(&first, what)) {
            return false;
        }
        // The number case leaves the name untouched, so callers pass in a fresh string and test
        // isId before looking at either.
        if (first == 0xFFFF) {
            *isId = true;
            return U16(id, what);
        }
        *isId = false;
        *id = 0;
        name->clear();
        if (first == 0) {
            return true;
        }
        *name += static_cast<char16_t>(first);
        // The first unit is already consumed, and Text clears the string it is given, so the
        // remainder is read into a string of its own and appended. Reading straight into the name
        // would lose its first character.
        std::u16string rest;
        if (!Text(&rest, what)) {
            return false;
        }
        *name += rest;
        return true;
    }

    std::size_t Offset() const { return at_; }
    // Cannot wrap below zero, because the position moves only after Need has found enough bytes.
    std::size_t Left() const { return size_ - at_; }
    const unsigned char* Here() const { return data_ + at_; }
    const std::string& Error() const { return error_; }

private:
    // The gate that the reading methods pass through before touching data. Once an error is
    // recorded each later call fails without changing it, so a chain of reads reports the first
    // thing that was cut short.
    bool Need(std::size_t count, const char* what) {
        if (!error_.empty()) {
            return false;
        }
        // Compared with what is left rather than as at_ + count, which could wrap for a huge count
        // and let the read through.
        if (count > size_ - at_) {
            // Worded without a subject so that callers can put one in front, as in "menu 3 ends
            // after 10 bytes, inside the header".
            error_ = "ends after " + std::to_string(size_) + " bytes, inside " + what;
            return false;
        }
        return true;
    }

    const unsigned char* data_;
    std::size_t size_;
    // Stays at or below size_; the subtractions in Need and Left depend on that.
    std::size_t at_ = 0;
    std::string error_;
};

// One entry of the file, by type and number.
struct Entry {
    std::uint16_t language = 0;
    // Points into the buffer given to ReadResourceFile and owns nothing, so an entry is good only
    // while that buffer is.
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

// The lower, the better a resource's language suits a system whose ANSI code page is 932.
int LanguageRank(std::uint16_t language) {
    if (language == 0) {
        return 0;  // neutral
    }
    if (language == 0x0411) {
        return 1;  // Japanese (Japan)
    }
    // The low ten bits of a language identifier hold the primary language and the bits above them
    // the regional variant: 0x0811 & 0x3FF is 0x11, so it ranks here.
    if ((language & 0x3FF) == 0x11) {
        return 2;  // another Japanese
    }
    if (language == 0x0409) {
        return 3;  // English (United States)
    }
    return 4;
}

// Besides naming types for messages, this decides which entries ReadDirectory keeps: a null result
// means the entry is skipped. A newly supported type has to be added here as well as to the switch
// in ReadResourceFile.
const char* TypeName(std::uint16_t type) {
    switch (type) {
        case kTypeIcon:
            return "icon image";
        case kTypeMenu:
            return "menu";
        case kTypeDialog:
            return "dialog";
        case kTypeString:
            return "string block";
        case kTypeAccelerator:
            return "accelerator table";
        case kTypeIconGroup:
            return "icon group";
        default:
            return nullptr;
    }
}

// What has been read, added to the table only when the whole file has been.
struct Parsed {
    // Texts are already in code page 932 here, and the numbers ascend within each list because the
    // directory is walked in key order.
    std::vector<std::pair<unsigned, std::string>> strings;
    std::vector<std::pair<unsigned, MenuResource>> menus;
    std::vector<std::pair<unsigned, AcceleratorTable>> accelerators;
    std::vector<std::pair<unsigned, DialogTemplate>> dialogs;
    std::vector<std::pair<unsigned, IconGroup>> iconGroups;
};

using Directory = std::map<std::pair<std::uint16_t, std::uint16_t>, Entry>;  // (type, id)

// Returns false in every case, so a caller can record the message and leave in one statement. The
// error pointer must not be null; ReadResourceFile sees to that by supplying a string of its own.
bool Fail(std::string* error, std::string message) {
    *error = std::move(message);
    return false;
}

// The place name is used only to open the failure message, so callers pass the resource they are
// working on.
bool ToCp932(const std::u16string& text, std::string* out, const std::string& where,
             std::string* error) {
    if (!Utf16ToCp932(text, out)) {
        return Fail(error, where + ": a text holds a character that code page 932 lacks");
    }
    return true;
}

// Walks the entries and keeps, for each type and number, the one whose language suits best. Only
// headers are interpreted; the data is recorded as a pointer and a size for the later readers.
// After a failure the directory may be partly filled, and the caller drops it.
bool ReadDirectory(const unsigned char* data, std::size_t size, Directory* directory,
                   std::string* error) {
    // Every compiled resource file opens with an empty entry: no data, a 32-byte header, type 0
    // and name 0 as numbers.
    static const unsigned char kEmptyEntry[16] = {0,    0,    0, 0, 32,   0,    0, 0,
                                                  0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0};
    if (size == 0) {
        return Fail(error, "not a compiled resource file: it is empty");
    }
    if (size < 32 || std::memcmp(data, kEmptyEntry, sizeof kEmptyEntry) != 0) {
        return Fail(error, "not a compiled resource file: it does not open with the empty entry");
    }
    Reader file(data, size);
    // The result needs no check: at least 32 bytes were established just above.
    file.Skip(32, "the empty entry");
    // The directory holds one entry per type and number, so it cannot tell a true duplicate from a
    // translation. This set can, because the language is part of its key.
    std::set<std::tuple<std::uint16_t, std::uint16_t, std::uint16_t>> seen;  // type, id, language
    while (file.Left() > 0) {
        const std::size_t start = file.Offset();
        const std::string where = "resource entry at byte " + std::to_string(start);
        std::uint32_t dataSize = 0;
        std::uint32_t headerSize = 0;
        if (!file.U32(&dataSize, "a resource header") ||
            !file.U32(&headerSize, "a resource header")) {
            return Fail(error, "the resource file " + file.Error());
        }
        // The eight bytes of the two sizes belong to the header. A smaller value would make the
        // skip over them fail, and would let the next entry begin before the current read
        // position.
        if (headerSize < 8) {
            return Fail(error, where + ": header size " + std::to_string(headerSize) +
                                   " is too small for the sizes it follows");
        }
        // This has to come before the data size check, whose subtraction would wrap if the header
        // were larger than what is left. With 100 bytes, an entry at 32 and a 32-byte header, at
        // most 36 bytes of data pass.
        if (headerSize > size - start) {
            return Fail(error, where + ": header size " + std::to_string(headerSize) +
                                   " reaches past the end of the file");
        }
        if (dataSize > size - start - headerSize) {
            return Fail(error, where + ": data size " + std::to_string(dataSize) +
                                   " reaches past the end of the file");
        }
        // The rest of the header, read within its own declared size.
        Reader header(data + start, headerSize);
        header.Skip(8, "the sizes");
        bool typeIsId = false;
        bool nameIsId = false;
        std::uint16_t type = 0;
        std::uint16_t id = 0;
        std::u16string typeName;
        std::u16string name;
        std::uint32_t dataVersion = 0;
        std::uint16_t memoryFlags = 0;
        std::uint16_t language = 0;
        // The order of these reads is the layout of the header. With type and name both numbers
        // they take 8 + 4 + 4 = 16 bytes, which needs no padding, and the language ends at byte
        // 24. The version and flags are read only to get to the language; whatever follows it in
        // the header is left unread.
        if (!header.NameOrId(&typeIsId, &type, &typeName, "the type") ||
            !header.NameOrId(&nameIsId, &id, &name, "the name") ||
            !header.Align4("the padding after the name") ||
            !header.U32(&dataVersion, "the data version") ||
            !header.U16(&memoryFlags, "the memory flags") ||
            !header.U16(&language, "the language")) {
            return Fail(error, where + ": the header " + header.Error());
        }

        // Types given by name and numbers that TypeName does not know are passed over. Their names
        // are not judged either, so a file may hold named resources of kinds that are not read.
        if (typeIsId && TypeName(type) != nullptr) {
            const std::string what = TypeName(type);
            if (!nameIsId) {
                return Fail(error, where + ": a named " + what + "; resources are read by number");
            }
            if (!seen.insert({type, id, language}).second) {
                return Fail(error, what + " " + std::to_string(id) + " appears twice in language " +
                                       Hex(language));
            }
            const Entry entry{language, data + start + headerSize, dataSize};
            auto [it, added] = directory->emplace(std::make_pair(type, id), entry);
            // Strictly better only, so at equal rank the entry that comes first in the file stays.
            // French (0x040C, rank 4) gives way to English (0x0409, rank 3), but not to German,
            // which also ranks 4.
            if (!added && LanguageRank(language) < LanguageRank(it->second.language)) {
                it->second = entry;
            }
        }

        // The next entry starts on a four-byte boundary; the last may end the file unpadded.
        std::size_t next = start + headerSize + dataSize;
        next += (4 - next % 4) % 4;
        if (next >= size) {
            break;
        }
        // The file reader stands just eight bytes into the entry, since the header had a reader of
        // its own. The difference cannot wrap because the header size is at least 8, and the skip
        // cannot fail because next lies inside the file.
        file.Skip(next - file.Offset(), "padding");
    }
    return true;
}

// Block n (from 1) holds strings 16 (n − 1) to 16 (n − 1) + 15, each a count of UTF-16 units then
// the units, with no terminator; a count of 0 means the string is absent.
bool ReadStringBlock(std::uint16_t block, const Entry& entry, Parsed* parsed, std::string* error) {
    const std::string where = "string block " + std::to_string(block);
    // Block 4096 holds strings 65520 to 65535, the last that fit a 16-bit number. Block 0 would
    // make the subtraction below wrap.
    if (block == 0 || block > 4096) {
        return Fail(error, where + ": blocks are numbered 1 to 4096");
    }
    Reader r(entry.data, entry.size);
    for (unsigned i = 0; i < 16; ++i) {
        // Block 7 with i = 3 gives 6 * 16 + 3 = 99.
        const unsigned id = (block - 1u) * 16u + i;
        std::uint16_t length = 0;
        if (!r.U16(&length, "a string's length")) {
            return Fail(error, where + " " + r.Error());
        }
        std::u16string text;
        // The text grows one unit at a time as data is found, so a false length cannot make the
        // parser reserve memory for text that is not there.
        for (std::uint16_t k = 0; k < length; ++k) {
            std::uint16_t unit = 0;
            if (!r.U16(&unit, "a string's text")) {
                return Fail(error, where + " " + r.Error() + " (string " + std::to_string(id) +
                                       " claims " + std::to_string(length) + " units)");
            }
            text += static_cast<char16_t>(unit);
        }
        // An absent string still takes its place in the numbering, so the loop goes on to the next
        // number without storing anything.
        if (length == 0) {
            continue;
        }
        std::string cp932;
        if (!ToCp932(text, &cp932, "string " + std::to_string(id), error)) {
            return false;
        }
        parsed->strings.emplace_back(id, std::move(cp932));
    }
    return true;
}

// Items up to and including the one flagged as the last of its level.
bool ReadMenuItems(Reader& r, int depth, std::vector<MenuEntry>* entries, const std::string& where,
                   std::string* error) {
    // Checked on entry, before anything is read at the new level.
    if (depth > kMenuDepthLimit) {
        return Fail(error, where + ": popups nested deeper than " +
                               std::to_string(kMenuDepthLimit) + " levels");
    }
    // Only an item carrying the end flag, or a failure, leaves this loop. A menu without any item
    // therefore fails at the end of its data instead of giving an empty list.
    for (;;) {
        std::uint16_t flags = 0;
        MenuEntry entry;
        if (!r.U16(&flags, "an item's flags")) {
            return Fail(error, where + " " + r.Error());
        }
        // Refused rather than dropped, so that a menu does not silently lose a state its resource
        // asks for.
        if ((flags & ~(kMenuPopup | kMenuEnd)) != 0) {
            return Fail(error, where + ": an item has flags " + Hex(flags) +
                                   " (grayed, checked, breaks ...) that are not offered");
        }
        entry.popup = (flags & kMenuPopup) != 0;
        // A popup has no command field in the template; its text follows the flags directly.
        // Reading a command for it would swallow the first character of that text.
        if (!entry.popup && !r.U16(&entry.commandId, "an item's command")) {
            return Fail(error, where + " " + r.Error());
        }
        std::u16string text;
        if (!r.Text(&text, "an item's text")) {
            return Fail(error, where + " " + r.Error());
        }
        // The template writes a separator as a plain item with command 0 and no text. A popup with
        // an empty text is not caught by this.
        if (!entry.popup && entry.commandId == 0 && text.empty()) {
            return Fail(error, where + ": separators are not offered");
        }
        if (!ToCp932(text, &entry.text, where, error)) {
            return false;
        }
        // The items of a popup come right after its text. For a last popup "File" holding "Open"
        // and a last "Exit", the end flag on "Exit" ends the inner call, and then the popup's own
        // end flag, kept in this call's flags, ends the outer one.
        if (entry.popup && !ReadMenuItems(r, depth + 1, &entry.entries, where, error)) {
            return false;
        }
        // Added only once its sub-items are in, because the entry is moved into the list.
        entries->push_back(std::move(entry));
        if ((flags & kMenuEnd) != 0) {
            return true;
        }
    }
}

bool ReadMenu(std::uint16_t id, const Entry& entry, Parsed* parsed, std::string* error) {
    const std::string where = "menu " + std::to_string(id);
    Reader r(entry.data, entry.size);
    std::uint16_t version = 0;
    std::uint16_t headerSize = 0;
    if (!r.U16(&version, "the header") || !r.U16(&headerSize, "the header")) {
        return Fail(error, where + " " + r.Error());
    }
    // Tested before the general version check, so that the extended format gets a message saying
    // what to do about it.
    if (version == 1) {
        return Fail(error, where + ": MENUEX templates are not read; write the menu as MENU");
    }
    if (version != 0) {
        return Fail(error, where + ": unknown template version " + std::to_string(version));
    }
    // The header size counts the bytes between this field and the first item, so 0 means that the
    // items follow at once.
    if (!r.Skip(headerSize, "the header")) {
        return Fail(error, where + " " + r.Error());
    }
    MenuResource menu;
    if (!ReadMenuItems(r, 0, &menu.entries, where, error)) {
        return false;
    }
    parsed->menus.emplace_back(id, std::move(menu));
    return true;
}

// Entries of eight bytes (flags, key, command, padding) up to the one flagged as the last.
bool ReadAccelerators(std::uint16_t id, const Entry& entry, Parsed* parsed, std::string* error) {
    const std::string where = "accelerator table " + std::to_string(id);
    Reader r(entry.data, entry.size);
    AcceleratorTable table;
    for (;;) {
        std::uint16_t flags = 0;
        Accelerator accelerator;
        // A table whose last entry lacks the end flag runs on to the end of its data and fails
        // here. The hint about the missing mark is added once at least one entry has been read,
        // since otherwise the data may simply be too short.
        if (!r.U16(&flags, "an entry") || !r.U16(&accelerator.key, "an entry") ||
            !r.U16(&accelerator.command, "an entry") || !r.Skip(2, "an entry")) {
            return Fail(error,
                        where + " " + r.Error() +
                            (table.entries.empty() ? "" : " (no entry is marked as the last)"));
        }
        // Tested before the unknown flags, so that a known but unsupported kind of accelerator is
        // named as such. Flags 0x90, Alt with the end mark, pass both tests.
        if ((flags & (kAccelVirtKey | kAccelShift | kAccelControl)) != 0) {
            return Fail(error, where + ": entry " + std::to_string(table.entries.size() + 1) +
                                   " is a virtual-key, Shift or Ctrl accelerator; only character "
                                   "codes with or without Alt are offered");
        }
        if ((flags & ~(kAccelNoInvert | kAccelAlt | kAccelEnd)) != 0) {
            return Fail(error, where + ": entry " + std::to_string(table.entries.size() + 1) +
                                   " has unknown flags " + Hex(flags));
        }
        accelerator.alt = (flags & kAccelAlt) != 0;
        table.entries.push_back(accelerator);
        if ((flags & kAccelEnd) != 0) {
            break;
        }
    }
    parsed->accelerators.emplace_back(id, std::move(table));
    return true;
}

// The class of a control given as an atom of the predefined classes.
const char* ControlClass(std::uint16_t atom) {
    switch (atom) {
        case 0x80:
            return "BUTTON";
        case 0x81:
            return "EDIT";
        case 0x82:
            return "STATIC";
        case 0x83:
            return "LISTBOX";
        case 0x84:
            return "SCROLLBAR";
        case 0x85:
            return "COMBOBOX";
        default:
            return nullptr;
    }
}

// Class names are compared without regard to ASCII case, as window classes are looked up.
bool IsStaticClass(const std::string& name) {
    static const char kStatic[] = "STATIC";
    // The array's size includes its terminating zero, hence the minus one: only names of six bytes
    // go on to the comparison.
    if (name.size() != sizeof kStatic - 1) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Folded by hand so that the result does not depend on the current locale.
        const char c =
            name[i] >= 'a' && name[i] <= 'z' ? static_cast<char>(name[i] - 'a' + 'A') : name[i];
        if (c != kStatic[i]) {
            return false;
        }
    }
    return true;
}

// Reads one control from where the Reader stands, which must be a Reader over the whole dialog, as
// the alignment counts from the template's start. The control's fields are meaningful only when
// this returns true, since a failure can leave it partly filled.
bool ReadControl(Reader& r, int index, DialogControl* control, const std::string& dialog,
                 std::string* error) {
    const std::string where = dialog + ", control " + std::to_string(index);
    std::uint16_t id = 0;
    bool classIsAtom = false;
    bool titleIsId = false;
    std::uint16_t atom = 0;
    std::uint16_t titleId = 0;
    std::u16string className;
    std::u16string title;
    std::uint16_t extra = 0;
    // The short circuit makes the order of these conditions the order of the fields in the
    // template; moving one would shift all those after it.
    if (!r.Align4("a control") || !r.U32(&control->style, "a control's style") ||
        !r.U32(&control->exStyle, "a control's extended style") ||
        !r.I16(&control->x, "a control's position") ||
        !r.I16(&control->y, "a control's position") ||
        !r.I16(&control->width, "a control's size") ||
        !r.I16(&control->height, "a control's size") || !r.U16(&id, "a control's id") ||
        !r.NameOrId(&classIsAtom, &atom, &className, "a control's class") ||
        !r.NameOrId(&titleIsId, &titleId, &title, "a control's text") ||
        !r.U16(&extra, "a control's creation data") ||
        !r.Skip(extra, "a control's creation data")) {
        return Fail(error, where + " " + r.Error());
    }
    // The template stores the id in 16 bits, so -1 arrives as 0xFFFF. Other values stay as they
    // are: 0xFFFE is 65534, not -2.
    control->id = id == 0xFFFF ? -1 : id;  // IDC_STATIC
    if (classIsAtom) {
        const char* name = ControlClass(atom);
        if (name == nullptr) {
            return Fail(error, where + ": unknown class atom " + Hex(atom));
        }
        control->className = name;
    } else if (className.empty()) {
        return Fail(error, where + ": the control has no class");
    } else if (!ToCp932(className, &control->className, where, error)) {
        return false;
    }
    // The test runs after the class is resolved, so it holds for the atom 0x82 as well as for the
    // name written out in any case. The style is masked because the low bits give the kind of
    // static control while the other bits are independent flags.
    if (titleIsId) {
        if (!IsStaticClass(control->className) || (control->style & SS_TYPEMASK) != SS_ICON) {
            return Fail(error,
                        where + ": a resource number as text is read only for icon controls");
        }
        // Only the number is kept, and the text stays as it was. Whether the file holds such an
        // icon group is not checked here.
        control->iconGroup = titleId;
    } else if (!ToCp932(title, &control->text, where, error)) {
        return false;
    }
    return true;
}

// A DIALOG template: header, menu, class, caption, the font when DS_SETFONT is set, then the
// controls, each on a four-byte boundary from the template's start.
bool ReadDialog(std::uint16_t id, const Entry& entry, Parsed* parsed, std::string* error) {
    const std::string where = "dialog " + std::to_string(id);
    Reader r(entry.data, entry.size);
    DialogTemplate dialog;
    // Looked at in the raw bytes before any field is read: taken as a plain DIALOG, the same four
    // bytes would pass as style 0xFFFF0001 and the remaining fields would be read from the wrong
    // places.
    if (entry.size >= 4 && entry.data[0] == 1 && entry.data[1] == 0 && entry.data[2] == 0xFF &&
        entry.data[3] == 0xFF) {
        return Fail(error, where + ": DIALOGEX templates are not read; write the dialog as DIALOG");
    }
    std::uint16_t count = 0;
    bool menuIsId = false;
    bool classIsId = false;
    std::uint16_t menuId = 0;
    std::uint16_t classId = 0;
    std::u16string menu;
    std::u16string className;
    std::u16string caption;
    if (!r.U32(&dialog.style, "the style") || !r.U32(&dialog.exStyle, "the extended style") ||
        !r.U16(&count, "the control count") || !r.I16(&dialog.x, "the position") ||
        !r.I16(&dialog.y, "the position") || !r.I16(&dialog.width, "the size") ||
        !r.I16(&dialog.height, "the size") || !r.NameOrId(&menuIsId, &menuId, &menu, "the menu") ||
        !r.NameOrId(&classIsId, &classId, &className, "the class") ||
        !r.Text(&caption, "the caption")) {
        return Fail(error, where + " " + r.Error());
    }
    // An empty name means no menu, so either a number or a non-empty name shows that one was asked
    // for. The class below is judged the same way.
    if (menuIsId || !menu.empty()) {
        return Fail(error, where + ": a dialog menu is not offered");
    }
    if (classIsId || !className.empty()) {
        return Fail(error, where + ": a dialog class of its own is not offered");
    }
    if (!ToCp932(caption, &dialog.caption, where, error)) {
        return false;
    }
    // Without this style the template has no font fields, and the controls follow the caption.
    // Reading the fields regardless would eat into the first control.
    if ((dialog.style & DS_SETFONT) != 0) {
        std::uint16_t points = 0;
        std::u16string face;
        if (!r.U16(&points, "the font size") || !r.Text(&face, "the font name")) {
            return Fail(error, where + " " + r.Error());
        }
        dialog.fontPointSize = points;
        if (!ToCp932(face, &dialog.fontName, where, error)) {
            return false;
        }
    }
    // Controls are added as they are read, with nothing reserved from the count, so a count that
    // is too high ends in a read failure at the end of the data.
    for (int i = 0; i < count; ++i) {
        DialogControl control;
        if (!ReadControl(r, i + 1, &control, where, error)) {
            return false;
        }
        dialog.controls.push_back(std::move(control));
    }
    parsed->dialogs.emplace_back(id, std::move(dialog));
    return true;
}

// One icon image: a BITMAPINFOHEADER whose height counts the colour rows and the mask rows, the
// palette for 4 and 8 bits, the colour rows, then the 1-bit AND mask; rows bottom-up, each padded
// to four bytes. A palette pixel is opaque unless its mask bit is set. A 32-bit image carries
// alpha of its own; only when every alpha byte is 0 (an image from before alpha) does the mask
// decide instead.
bool ReadIconImage(const Entry& entry, int groupWidth, int groupHeight, IconImage* image,
                   const std::string& where, std::string* error) {
    // Tested first because these bytes, read as a header size, would only produce a misleading
    // message about the bitmap header.
    if (entry.size >= 4 && entry.data[0] == 0x89 && entry.data[1] == 'P' && entry.data[2] == 'N' &&
        entry.data[3] == 'G') {
        return Fail(error, where + ": PNG-compressed icon images are not read");
    }
    Reader r(entry.data, entry.size);
    std::uint32_t headerSize = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t planes = 0;
    std::uint16_t bits = 0;
    std::uint32_t compression = 0;
    std::uint32_t coloursUsed = 0;
    // The fields add up to the 40 bytes of the basic header: 20 up to the compression, 12 skipped,
    // 4 for the colour count and 4 skipped.
    if (!r.U32(&headerSize, "the bitmap header") || !r.U32(&width, "the bitmap header") ||
        !r.U32(&height, "the bitmap header") || !r.U16(&planes, "the bitmap header") ||
        !r.U16(&bits, "the bitmap header") || !r.U32(&compression, "the bitmap header") ||
        !r.Skip(12, "the bitmap header") || !r.U32(&coloursUsed, "the bitmap header") ||
        !r.Skip(4, "the bitmap header")) {
        return Fail(error, where + " " + r.Error());
    }
    // Longer headers are accepted and the part past byte 40 ignored; the palette is found through
    // this size. The upper bound keeps the subtraction for the room below from wrapping.
    if (headerSize < 40 || headerSize > entry.size) {
        return Fail(error, where + ": bitmap header size " + std::to_string(headerSize) +
                               " does not fit the image's " + std::to_string(entry.size) +
                               " bytes");
    }
    // A negative height, the mark of a top-down bitmap, is a huge number when unsigned and fails
    // the upper limit: -64 reads as 4294967232. The message casts it back so that it shows as -64.
    if (width == 0 || width > 256 || height % 2 != 0 || height == 0 || height > 512) {
        return Fail(error, where + ": " + std::to_string(width) + " x " +
                               std::to_string(static_cast<std::int32_t>(height)) +
                               " is not the size of an icon image (width 1 to 256, height twice "
                               "that of the picture, for colours and mask)");
    }
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height / 2);
    if (w != groupWidth || h != groupHeight) {
        return Fail(error, where + ": the image is " + std::to_string(w) + " x " +
                               std::to_string(h) + " but its group lists it as " +
                               std::to_string(groupWidth) + " x " + std::to_string(groupHeight));
    }
    if (planes != 1 || compression != 0) {
        return Fail(error, where + ": only uncompressed single-plane images are read");
    }
    if (bits != 4 && bits != 8 && bits != 32) {
        return Fail(error, where + ": " + std::to_string(bits) +
                               "-bit images are not read (4, 8 and 32 are)");
    }
    // In 64 bits: a 32-bit count of palette colours times four must not wrap where size_t has 32.
    const std::uint64_t maxColours = bits == 32 ? 0 : (std::uint64_t{1} << bits);
    // For 4 and 8 bits a count of 0 stands for the full palette, 16 or 256 colours. For 32 bits
    // the count is taken as written, as any colours listed there only have to be stepped over.
    const std::uint64_t colours =
        bits == 32 ? coloursUsed : (coloursUsed == 0 ? maxColours : coloursUsed);
    if (bits != 32 && colours > maxColours) {
        return Fail(error, where + ": a " + std::to_string(bits) + "-bit image cannot have " +
                               std::to_string(colours) + " palette colours");
    }
    // Rows are rounded up to whole 32-bit units. At 17 pixels and 4 bits, 68 bits become (68 + 31)
    // / 32 = 3 units, or 12 bytes; the mask row needs (17 + 31) / 32 = 1 unit, or 4 bytes.
    const std::size_t colourRow = (static_cast<std::size_t>(w) * bits + 31) / 32 * 4;
    const std::size_t maskRow = (static_cast<std::size_t>(w) + 31) / 32 * 4;
    const std::uint64_t paletteBytes = colours * 4;
    const std::uint64_t pixelBytes =
        std::uint64_t{colourRow + maskRow} * static_cast<std::uint64_t>(h);
    const std::uint64_t room = entry.size - headerSize;
    // The palette is checked first so that the second subtraction cannot wrap. Once both tests
    // pass, the pointers and row offsets below stay inside the entry, and the loops read pixels
    // without further bounds checks.
    if (paletteBytes > room || pixelBytes > room - paletteBytes) {
        return Fail(error, where + ": the palette and pixels need " +
                               std::to_string(headerSize + paletteBytes + pixelBytes) +
                               " bytes, the image has " + std::to_string(entry.size));
    }
    const unsigned char* palette = entry.data + headerSize;
    const unsigned char* colourBits = palette + paletteBytes;
    const unsigned char* maskBits = colourBits + colourRow * static_cast<std::size_t>(h);

    image->width = w;
    image->height = h;
    image->bitDepth = bits;
    image->colourCount = bits == 32 ? 0 : static_cast<int>(colours);
    image->pixels.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
    bool anyAlpha = false;
    for (int y = 0; y < h; ++y) {
        const std::size_t sourceRow = static_cast<std::size_t>(h - 1 - y);  // bottom-up
        const unsigned char* row = colourBits + sourceRow * colourRow;
        const unsigned char* mask = maskBits + sourceRow * maskRow;
        for (int x = 0; x < w; ++x) {
            // The leftmost pixel is the top bit of its byte: x = 10 is in byte 1, at bit 7 - 2 =
            // 5.
            const bool masked = ((mask[x / 8] >> (7 - x % 8)) & 1) != 0;
            std::uint32_t pixel = 0;
            if (bits == 32) {
                // The bytes lie as blue, green, red, alpha, which gives a pixel of the form
                // 0xAARRGGBB.
                const unsigned char* p = row + 4 * x;
                pixel = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                        (static_cast<std::uint32_t>(p[2]) << 16) |
                        (static_cast<std::uint32_t>(p[3]) << 24);
                // Gathered over the whole image, because one non-zero alpha byte anywhere means
                // the alpha channel is in use. The mask can therefore be applied only in a second
                // pass.
                anyAlpha = anyAlpha || (pixel >> 24) != 0;
            } else {
                // With 4 bits, two pixels share a byte and the left one, at even x, is in the high
                // half.
                const std::size_t index =
                    bits == 8 ? row[x] : ((row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0xF);
                // Needed because a palette may be shorter than the bit depth allows, and a larger
                // index would take its colour from the pixel data behind it. It applies to masked
                // pixels too, although their colour is not used.
                if (index >= colours) {
                    return Fail(error, where + ": pixel (" + std::to_string(x) + ", " +
                                           std::to_string(y) + ") uses colour " +
                                           std::to_string(index) + " of a " +
                                           std::to_string(colours) + "-colour palette");
                }
                // A masked pixel keeps the value 0, fully transparent black. The fourth byte of a
                // palette colour is not alpha and is left out.
                if (!masked) {
                    const unsigned char* c = palette + 4 * index;
                    pixel = 0xFF000000u | static_cast<std::uint32_t>(c[0]) |
                            (static_cast<std::uint32_t>(c[1]) << 8) |
                            (static_cast<std::uint32_t>(c[2]) << 16);
                }
            }
            image->pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                          static_cast<std::size_t>(x)] = pixel;
        }
    }
    if (bits == 32 && !anyAlpha) {
        for (int y = 0; y < h; ++y) {
            const unsigned char* mask = maskBits + static_cast<std::size_t>(h - 1 - y) * maskRow;
            for (int x = 0; x < w; ++x) {
                std::uint32_t& pixel = image->pixels[static_cast<std::size_t>(y * w + x)];
                const bool masked = ((mask[x / 8] >> (7 - x % 8)) & 1) != 0;
                // Masked pixels lose their colour as well as their opacity, which matches what the
                // palette formats give.
                pixel = masked ? 0 : (pixel | 0xFF000000u);
            }
        }
    }
    return true;
}

// GRPICONDIR: reserved 0, type 1, the count, then 14-byte entries (width, height, colours,
// reserved, planes, bit count, image size, number of the icon image resource).
bool ReadIconGroup(std::uint16_t id, const Entry& entry, const Directory& directory, Parsed* parsed,
                   std::string* error) {
    const std::string where = "icon group " + std::to_string(id);
    Reader r(entry.data, entry.size);
    std::uint16_t reserved = 0;
    std::uint16_t type = 0;
    std::uint16_t count = 0;
    if (!r.U16(&reserved, "the header") || !r.U16(&type, "the header") ||
        !r.U16(&count, "the header")) {
        return Fail(error, where + " " + r.Error());
    }
    if (reserved != 0 || type != 1) {
        return Fail(error, where + ": not an icon directory (reserved " + std::to_string(reserved) +
                               ", type " + std::to_string(type) + ")");
    }
    if (count == 0) {
        return Fail(error, where + ": holds no image");
    }
    // This guarantees 14 bytes for each listed image, which is why the reads inside the loop do
    // not test their results. With 30 bytes left there is room for two images, so a count of 3 is
    // refused.
    if (r.Left() / 14 < count) {
        return Fail(error, where + ": lists " + std::to_string(count) +
                               " images but has room for " + std::to_string(r.Left() / 14));
    }
    IconGroup group;
    for (std::uint16_t i = 0; i < count; ++i) {
        std::uint8_t width = 0;
        std::uint8_t height = 0;
        std::uint16_t imageId = 0;
        r.U8(&width, "an entry");
        r.U8(&height, "an entry");
        // Colours, reserved, planes, bit count and image size: 1 + 1 + 2 + 2 + 4 bytes. The
        // image's own bitmap header supplies what is needed from these.
        r.Skip(10, "an entry");
        r.U16(&imageId, "an entry");
        const std::string image = where + ", image " + std::to_string(i + 1) + " (icon image " +
                                  std::to_string(imageId) + ")";
        // The directory has already settled on one language per image number, so the image found
        // may be in another language than the group.
        auto it = directory.find({kTypeIcon, imageId});
        if (it == directory.end()) {
            return Fail(error, image + ": not in the file");
        }
        IconImage decoded;
        // A side of 256 does not fit the one-byte field and is stored as 0. It is turned back
        // here, because ReadIconImage compares these sizes with those in the bitmap header.
        if (!ReadIconImage(it->second, width == 0 ? 256 : width, height == 0 ? 256 : height,
                           &decoded, image, error)) {
            return false;
        }
        group.images.push_back(std::move(decoded));
    }
    parsed->iconGroups.emplace_back(id, std::move(group));
    return true;
}

}  // namespace

// Works in three steps: list the entries, decode each into a Parsed, then hand the results to the
// table. A failure in the first two returns false with the table unchanged. The decoded results
// hold copies and do not point into the data. On success the error text is left as it was.
bool ReadResourceFile(const unsigned char* data, std::size_t size, ResourceTable& table,
                      std::string* error) {
    std::string ignored;
    if (error == nullptr) {
        error = &ignored;
    }
    // A null pointer with size 0 goes on, and ReadDirectory reports it as an empty file.
    if (data == nullptr && size != 0) {
        return Fail(error, "no resource data");
    }
    Directory directory;
    if (!ReadDirectory(data, size, &directory, error)) {
        return false;
    }
    Parsed parsed;
    // The map runs by type, then number, so the resource named in an error does not depend on the
    // order of entries in the file. The first failure ends the whole read.
    for (const auto& [key, entry] : directory) {
        const auto [type, id] = key;
        bool ok = true;
        switch (type) {
            case kTypeString:
                ok = ReadStringBlock(id, entry, &parsed, error);
                break;
            case kTypeMenu:
                ok = ReadMenu(id, entry, &parsed, error);
                break;
            case kTypeAccelerator:
                ok = ReadAccelerators(id, entry, &parsed, error);
                break;
            case kTypeDialog:
                ok = ReadDialog(id, entry, &parsed, error);
                break;
            case kTypeIconGroup:
                // Gets the directory as well, since a group only lists image numbers and the
                // pixels are in separate entries.
                ok = ReadIconGroup(id, entry, directory, &parsed, error);
                break;
            default:
                // ReadDirectory keeps only types known to TypeName, so nothing else gets here. An
                // icon image that no group lists is not decoded, and damage in it goes unreported.
                break;  // icon images are read through their groups
        }
        if (!ok) {
            return false;
        }
    }
    // Reached only when all the resources have decoded. The contents are moved out, as parsed is
    // not needed afterwards.
    for (auto& [id, text] : parsed.strings) {
        table.AddString(id, std::move(text));
    }
    for (auto& [id, menu] : parsed.menus) {
        table.AddMenu(id, std::move(menu));
    }
    for (auto& [id, accelerators] : parsed.accelerators) {
        table.AddAccelerators(id, std::move(accelerators));
    }
    for (auto& [id, dialog] : parsed.dialogs) {
        table.AddDialog(id, std::move(dialog));
    }
    for (auto& [id, group] : parsed.iconGroups) {
        table.AddIconGroup(id, std::move(group));
    }
    return true;
}

}  // namespace kestrin::platform
