// The fast-form registry (render/fast_forms.h): names that are unique and used by the benchmark
// twins, every form switchable on its own, and render/README.md's table equal to the registry.

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "render/fast_forms.h"

namespace {

using kestrin::raster::FastFormEntry;
using kestrin::raster::kFastForms;

// The registry as the README's table: one row per form, in registry order.
std::string TableOfRegistry() {
    // The result is compared with the README character for character, so spaces, backticks and the
    // newline after each row are all part of the contract.
    std::ostringstream table;
    table << "| bit | form | what it does | stands in for | benchmark scenes |\n";
    table << "|---|---|---|---|---|\n";
    for (const FastFormEntry& entry : kFastForms) {
        const unsigned bit = static_cast<unsigned>(entry.form);
        int index = 0;
        // Finds the position of the form's bit: for 8, the shifts give 8, 4, 2, 1, so index ends
        // at 3. The form must have a bit set, since 0 never shifts to 1.
        while ((bit >> index) != 1u) {
            ++index;
        }
        table << "| " << index << " | `" << entry.name << "` | " << entry.does << " | "
              << entry.standsInFor << " |";
        // A null pointer ends a list shorter than kMaxScenes. The bound is tested first, so a full
        // list is not read past its end.
        for (std::size_t k = 0; k < kestrin::raster::kMaxScenes && entry.scenes[k] != nullptr;
             ++k) {
            table << (k == 0 ? " " : ", ") << entry.scenes[k];
        }
        if (entry.weighedWithout != 0) {
            table << " (weighed with " << kestrin::raster::NamesOf(entry.weighedWithout) << " off)";
        }
        table << " |\n";
    }
    return table.str();
}

TEST(FastFormsTest, NamesAreUniqueIdentifiersAndEveryFormServesAScene) {
    std::set<std::string> names;
    for (const FastFormEntry& entry : kFastForms) {
        const std::string name = entry.name;
        // insert reports false in second when the name is already in the set.
        EXPECT_TRUE(names.insert(name).second) << name << " is named twice";
        EXPECT_EQ(name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123"
                                         "456789"),
                  std::string::npos)
            << name << " is not one word, as a benchmark twin's name needs";
        // The first slot is enough to check, because TableOfRegistry stops at the first null and
        // would print no scene at all.
        EXPECT_NE(entry.scenes[0], nullptr) << name << " serves no benchmark scene";
        EXPECT_EQ(entry.weighedWithout & static_cast<unsigned>(entry.form), 0u)
            << name << " is weighed without itself";
    }
    EXPECT_EQ(kestrin::raster::NamesOf(0), "none");
    EXPECT_EQ(
        kestrin::raster::NamesOf(static_cast<unsigned>(kestrin::raster::FastForm::Avx2Clear) |
                                 static_cast<unsigned>(kestrin::raster::FastForm::Avx512Vertices)),
        "Avx2Clear, Avx512Vertices");
}

TEST(FastFormsTest, EachSwitchTurnsOffItsOwnFormAlone) {
    for (const FastFormEntry& entry : kFastForms) {
        // Assigned, not or-ed in, so the form switched off in the previous round is on again and
        // exactly one entry's form is off.
        kestrin::raster::g_fastFormsOff = static_cast<unsigned>(entry.form);
        for (const FastFormEntry& other : kFastForms) {
            EXPECT_EQ(kestrin::raster::FastFormOn(other.form), other.form != entry.form)
                << entry.name << " off, " << other.name << " asked";
        }
    }
    // The mask is a global that outlives this test; left set, it would keep the last form off for
    // whatever runs later in the process.
    kestrin::raster::g_fastFormsOff = 0;
}

// The README's table lies between two marker lines and must equal the registry's; a failure
// prints the table to paste there.
TEST(FastFormsTest, ReadmeTableIsTheRegistry) {
    const std::string path = std::string(KESTRIN_SOURCE_DIR) + "/render/README.md";
    std::ifstream in(path);
    ASSERT_TRUE(in) << "cannot read " << path;
    std::ostringstream text;
    text << in.rdbuf();
    const std::string readme = text.str();
    // This marker includes its newline and the end marker has none before it, so the cut text
    // starts with the header row and keeps the last row's newline, just as TableOfRegistry ends.
    const std::string begin = "<!-- fast forms: the registry's table (fast_forms_test) -->\n";
    const std::string end = "<!-- fast forms: end -->";
    const std::size_t from = readme.find(begin);
    const std::size_t to = readme.find(end);
    // These must be ASSERTs: the subtraction below is unsigned, and a missing or misplaced marker
    // would make the length wrap round.
    ASSERT_NE(from, std::string::npos) << path << " has no line " << begin;
    ASSERT_NE(to, std::string::npos) << path << " has no line " << end;
    ASSERT_LT(from, to);
    // With from 100, a begin marker of 60 characters and to 400, this takes 240 characters
    // starting at 160.
    const std::string found = readme.substr(from + begin.size(), to - from - begin.size());
    const std::string wanted = TableOfRegistry();
    EXPECT_EQ(found, wanted) << "render/README.md's table differs from render/fast_forms.h; the "
                                "registry's table is:\n"
                             << wanted;
}

}  // namespace
