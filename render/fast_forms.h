// The renderer's fast forms, in one registry: each form's switch bit, its name, what it stands in
// for and the benchmark scenes it serves. Private to render/ (and its tests and benchmarks).
//
// A fast form gives the same bits as the form it stands in for and is on in the program. The
// benchmarks weigh each one against what it replaces on its scenes (bench/kestrin_bench.cpp,
// twins named "<scene>@with:<name>" and "<scene>@without:<name>"), the plain-versus-fast tests
// switch forms off to reach what they stand in for (tests/render/optimized_test.cpp), and the
// table in render/README.md is this registry written out (tests/render/fast_forms_test.cpp holds
// the two equal). render/README.md says how a form is added and how it is retired.
#pragma once

#include <cstddef>
#include <string>

namespace kestrin::raster {

enum class FastForm : unsigned {
    Avx2Clear = 1u << 0,
    PackedOpaqueSpan = 1u << 1,
    PackedShortRow = 1u << 2,
    PackedDepthSums = 1u << 3,
    Avx2BlendSpan = 1u << 4,
    PackedBlendSpan = 1u << 5,
    SmallGouraudBand = 1u << 6,
    Avx512Vertices = 1u << 7,
    SignOnlyFacing = 1u << 8,
    SmallFlatBand = 1u << 9,
    PackedVertices = 1u << 10,
    PackedNormals = 1u << 11,
    Avx2ShadedRows = 1u << 12,
    SharedCorners = 1u << 13,
    FusedOpaqueRows = 1u << 14,
    GouraudBandWalk = 1u << 15,
    HiddenBandCull = 1u << 16,
    FlatTableBand = 1u << 17,
    FourLaneFacing = 1u << 18,
    Avx512FlatBandRows = 1u << 19,
    GouraudTableBand = 1u << 20,
    EightLaneFacing = 1u << 21,
};

// One registry entry. scenes lists the benchmark scenes the form serves (at most kMaxScenes, the
// rest null); weighedWithout holds the forms both benchmark twins turn off, where the form stands
// in for a plain one that a wider form would otherwise take over.
inline constexpr std::size_t kMaxScenes = 5;
struct FastFormEntry {
    FastForm form;
    const char* name;  // the enumerator's own name
    const char* does;  // what the form does
    const char* standsInFor;
    const char* scenes[kMaxScenes];
    unsigned weighedWithout;
};

inline constexpr FastFormEntry kFastForms[] = {
    {FastForm::Avx2Clear,
     "Avx2Clear",
     "Clear's 32-byte stores (AVX2)",
     "16-byte stores",
     {"clear/320x240", "clear/1920x1080"},
     0},
    {FastForm::FusedOpaqueRows,
     "FusedOpaqueRows",
     "opaque rows' depth sums tested and stored unbuffered (AVX2)",
     "the buffered depth sums and row store",
     {"demo_frame", "fill/back_to_front/320x240", "fill/front_to_back/320x240",
      "fill/back_to_front/1920x1080", "fill/front_to_back/1920x1080"},
     0},
    {FastForm::PackedOpaqueSpan,
     "PackedOpaqueSpan",
     "opaque row test and store, four pixels a step (SSE2)",
     "one pixel a step",
     {"fill/back_to_front/320x240", "fill/front_to_back/320x240", "fill/back_to_front/1920x1080",
      "fill/front_to_back/1920x1080"},
     static_cast<unsigned>(FastForm::FusedOpaqueRows)},
    {FastForm::PackedDepthSums,
     "PackedDepthSums",
     "eight rows' depth sums in two registers",
     "one row's sums at a time",
     {"fill/back_to_front/320x240", "fill/front_to_back/320x240", "fill/back_to_front/1920x1080",
      "fill/front_to_back/1920x1080"},
     static_cast<unsigned>(FastForm::FusedOpaqueRows)},
    {FastForm::PackedShortRow,
     "PackedShortRow",
     "opaque rows of up to four pixels in one masked test",
     "one pixel a step",
     {"torus/flat"},
     static_cast<unsigned>(FastForm::FlatTableBand)},
    {FastForm::SignOnlyFacing,
     "SignOnlyFacing",
     "flat facing test from the cross product's sign where that is clear",
     "the normalized normal's dot with the view",
     {"torus/flat"},
     0},
    {FastForm::SmallFlatBand,
     "SmallFlatBand",
     "flat triangles of few rows and columns walked and filled in a buffer of their own",
     "the renderer's span buffers and row fill",
     {"torus/flat"},
     0},
    {FastForm::FlatTableBand,
     "FlatTableBand",
     "small opaque flat bands: spans from edge shapes, rows four columns a step (AVX2)",
     "SmallFlatBand's walk and fill",
     {"torus/flat"},
     0},
    {FastForm::FourLaneFacing,
     "FourLaneFacing",
     "flat facing, range tests and face colour four triangles at once (AVX2)",
     "one triangle at a time",
     {"torus/flat"},
     0},
    {FastForm::Avx512FlatBandRows,
     "Avx512FlatBandRows",
     "FlatTableBand's rows eight columns a step under masks (AVX-512)",
     "four columns a step (AVX2)",
     {"torus/flat"},
     0},
    {FastForm::EightLaneFacing,
     "EightLaneFacing",
     "FourLaneFacing at eight triangles at once (AVX-512)",
     "four at once",
     {"torus/flat"},
     0},
    {FastForm::Avx512Vertices,
     "Avx512Vertices",
     "flat and wireframe screen positions, eight a step (AVX-512)",
     "two a step (SSE2)",
     {"torus/flat", "torus/wireframe"},
     0},
    {FastForm::SmallGouraudBand,
     "SmallGouraudBand",
     "Gouraud triangles of few rows in a buffer of their own, a point's values in one register",
     "the renderer's ten span buffers",
     {"torus/gouraud"},
     0},
    {FastForm::Avx2ShadedRows,
     "Avx2ShadedRows",
     "small Gouraud bands: rows two pixels a step, depth tested by mask (AVX2)",
     "one pixel a step",
     {"torus/gouraud"},
     0},
    {FastForm::SharedCorners,
     "SharedCorners",
     "Gouraud vertices' set-up formed once a draw, not per triangle",
     "per triangle",
     {"torus/gouraud"},
     0},
    {FastForm::GouraudBandWalk,
     "GouraudBandWalk",
     "small Gouraud bands: edges on surface rows walked into the band without row checks",
     "the shared edge walk",
     {"torus/gouraud"},
     static_cast<unsigned>(FastForm::GouraudTableBand)},
    {FastForm::HiddenBandCull,
     "HiddenBandCull",
     "small Gouraud bands skipped where every stored depth is nearer",
     "walking and filling them",
     {"torus/gouraud"},
     0},
    {FastForm::GouraudTableBand,
     "GouraudTableBand",
     "small Gouraud bands: row ends from edge shapes (AVX2)",
     "the band walk",
     {"torus/gouraud"},
     0},
    {FastForm::Avx2BlendSpan,
     "Avx2BlendSpan",
     "blended and additive rows, eight pixels a step (AVX2)",
     "PackedBlendSpan",
     {"blend/alpha128/320x240", "blend/additive200/320x240", "blend/alpha128/1920x1080",
      "blend/additive200/1920x1080"},
     0},
    {FastForm::PackedBlendSpan,
     "PackedBlendSpan",
     "blended and additive rows, four pixels a step (SSE2)",
     "one pixel a step",
     {"blend/alpha128/320x240", "blend/additive200/320x240", "blend/alpha128/1920x1080",
      "blend/additive200/1920x1080"},
     static_cast<unsigned>(FastForm::Avx2BlendSpan)},
    {FastForm::PackedVertices,
     "PackedVertices",
     "transforms, divide and Gouraud lighting, two vertices a step (SSE2)",
     "one a step",
     {"torus/flat", "torus/gouraud"},
     0},
    {FastForm::PackedNormals,
     "PackedNormals",
     "Gouraud face normals, two triangles a step (SSE2)",
     "one a step",
     {"torus/gouraud"},
     0},
};

// Every entry's bit is its own single bit, and together they are bits 0 to n − 1: an entry with a
// bit already taken, or a form below the last one without an entry, stops the build here. The
// second check names the last form; a form added after it moves the check to itself.
constexpr bool EveryFormHasOneEntry() {
    unsigned seen = 0;
    for (const FastFormEntry& entry : kFastForms) {
        const unsigned bit = static_cast<unsigned>(entry.form);
        if (bit == 0 || (bit & (bit - 1)) != 0 || (seen & bit) != 0) {
            return false;
        }
        seen |= bit;
    }
    return seen == (1u << (sizeof(kFastForms) / sizeof(kFastForms[0]))) - 1;
}
static_assert(EveryFormHasOneEntry());
static_assert(static_cast<unsigned>(FastForm::EightLaneFacing) ==
                  1u << (sizeof(kFastForms) / sizeof(kFastForms[0]) - 1),
              "the enumeration's last bit is the registry's last");

// The names of the forms in mask, in registry order and joined by ", "; "none" for no form.
inline std::string NamesOf(unsigned mask) {
    std::string names;
    for (const FastFormEntry& entry : kFastForms) {
        if ((mask & static_cast<unsigned>(entry.form)) != 0) {
            names += names.empty() ? "" : ", ";
            names += entry.name;
        }
    }
    return names.empty() ? "none" : names;
}

// The forms turned off, one bit per FastForm; none unless a benchmark or a test says so.
inline unsigned g_fastFormsOff = 0;

inline bool FastFormOn(FastForm form) {
    return (g_fastFormsOff & static_cast<unsigned>(form)) == 0;
}

}  // namespace kestrin::raster
