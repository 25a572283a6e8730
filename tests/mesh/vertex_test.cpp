// Tests for Vertex: defaults and the field-by-field copy.
#include "mesh/vertex.h"

#include <gtest/gtest.h>

namespace {

// Fills a vertex so that all twelve fields differ from their defaults, then checks that copy
// construction and assignment reproduce them. A field left behind by either would keep a default
// such as 0, or 1 for w, and fail its comparison. Comparisons go field by field and are exact.
Vertex Distinct() {
    Vertex v;
    v.position.x = 1.0f;
    v.position.y = -2.0f;
    v.position.z = 3.0f;
    v.position.w = 0.5f;
    v.normal.Set(0.25f, -0.75f, 4.0f);
    v.normalCount = 6;
    v.r = 10;
    v.g = 200;
    v.b = 255;
    v.lit = 1;
    return v;
}

// One expectation per field, so a failure names the field; a field added to Vertex needs a line
// here and a value in Distinct.
void ExpectSameFields(const Vertex& got, const Vertex& want) {
    EXPECT_EQ(got.position.x, want.position.x);
    EXPECT_EQ(got.position.y, want.position.y);
    EXPECT_EQ(got.position.z, want.position.z);
    EXPECT_EQ(got.position.w, want.position.w);
    EXPECT_EQ(got.normal.x, want.normal.x);
    EXPECT_EQ(got.normal.y, want.normal.y);
    EXPECT_EQ(got.normal.z, want.normal.z);
    EXPECT_EQ(got.normalCount, want.normalCount);
    EXPECT_EQ(got.r, want.r);
    EXPECT_EQ(got.g, want.g);
    EXPECT_EQ(got.b, want.b);
    EXPECT_EQ(got.lit, want.lit);
}

TEST(VertexTest, DefaultIsOriginPointWithEmptyAccumulators) {
    const Vertex v;
    EXPECT_EQ(v.position.x, 0.0f);
    EXPECT_EQ(v.position.y, 0.0f);
    EXPECT_EQ(v.position.z, 0.0f);
    EXPECT_EQ(v.position.w, 1.0f);
    EXPECT_EQ(v.normal.x, 0.0f);
    EXPECT_EQ(v.normal.y, 0.0f);
    EXPECT_EQ(v.normal.z, 0.0f);
    EXPECT_EQ(v.normalCount, 0);
    EXPECT_EQ(v.r, 0);
    EXPECT_EQ(v.g, 0);
    EXPECT_EQ(v.b, 0);
    EXPECT_EQ(v.lit, 0);
}

TEST(VertexTest, CopyAndAssignmentCarryAllFieldsIncludingLit) {
    const Vertex source = Distinct();
    const Vertex copy(source);
    ExpectSameFields(copy, source);
    // Starts from defaults, so a field the assignment skipped would still be empty.
    Vertex assigned;
    assigned = source;
    ExpectSameFields(assigned, source);
    // Assigning a default back clears every field again.
    assigned = Vertex();
    ExpectSameFields(assigned, Vertex());
}

}  // namespace
