/*
 * Checks the language table through free functions. CodeOf and NameOf give a row's three-letter
 * code and name, and CodeOf returns an empty code for -1 and for kLanguageCount. IndexOfCode maps
 * text back to a row, DisplayText joins code and name, and OfferedOrder gives an ordering of every
 * row. Rows are pinned by index, so inserting or removing a table row shifts the numbers expected
 * here.
 */
#include <gtest/gtest.h>

#include "foundation/language.h"

namespace vx {
namespace {

TEST(LanguageTable, KnownRowsHaveTheirCodesAndNames) {
    struct Row {
        int index;
        const char* code;
        const char* name;
    };
    // The rows run from the first (0) to the last code checked (474), so a row added or dropped
    // anywhere before them moves these indices.
    const Row rows[] = {{0, "aar", "Afar"},
                        {75, "ces", "Czech"},
                        {108, "deu", "German"},
                        {117, "nld", "Dutch; Flemish"},
                        {125, "eng", "English"},
                        {139, "fra", "French"},
                        {396, "spa", "Spanish; Castilian"},
                        {446, "und", "Undetermined"},
                        {471, "zho", "Chinese"},
                        {474, "zun", "Zuni"}};
    for (const Row& row : rows) {
        EXPECT_EQ(CodeOf(row.index), row.code) << row.index;
        EXPECT_EQ(NameOf(row.index), row.name) << row.index;
    }
    EXPECT_EQ(CodeOf(-1), "");
    EXPECT_EQ(CodeOf(kLanguageCount), "");
}

TEST(LanguageTable, IsAlphabeticalExceptWhereBibliographicCodesSort) {
    // nld, mkd, mri and msa stand where dut, mac, mao and may would sort.
    const std::pair<std::string, std::string> displaced[] = {
        {"nld", "dut"}, {"mkd", "mac"}, {"mri", "mao"}, {"msa", "may"}};
    // Each row is compared under its bibliographic alias where it has one, so nld at row 117 is
    // checked as dut against rows 116 and 118.
    auto sortKey = [&](int i) {
        for (const auto& [code, alias] : displaced)
            if (CodeOf(i) == code)
                return alias;
        return CodeOf(i);
    };
    // Strict less-than over consecutive rows also rules out any repeated code.
    for (int i = 1; i < kLanguageCount; ++i) EXPECT_LT(sortKey(i - 1), sortKey(i)) << i;
}

// A file's "fre" or "ger" (ISO 639-2's bibliographic codes) is French or German, not English.
TEST(LanguageTable, IndexOfCodeIgnoresCaseTakesBibliographicCodesAndFallsBackToEnglish) {
    // Mixed case matches (ENG, Fra). Bibliographic codes reach their rows: fre 139, GER 108, chi
    // 471, dut 117, cze 75. The unmatched xyz, the empty text and the two-letter en all fall to
    // 125, English. deutsch is expected at German's row 108.
    const std::pair<const char*, int> cases[] = {
        {"eng", 125}, {"ENG", 125},     {"Fra", 139}, {"xyz", 125}, {"", 125},
        {"en", 125},  {"deutsch", 108}, {"zun", 474}, {"aar", 0},   {"fre", 139},
        {"GER", 108}, {"chi", 471},     {"dut", 117}, {"cze", 75},  {"und", 446}};
    for (const auto& [text, index] : cases) EXPECT_EQ(IndexOfCode(text), index) << text;
}

TEST(LanguageTable, DisplayTextShowsCodeThenName) {
    EXPECT_EQ(DisplayText(125), "eng (English)");
    EXPECT_EQ(DisplayText(117), "nld (Dutch; Flemish)");
}

TEST(LanguageTable, OfferedOrderPutsCommonLanguagesFirstThenTheRestInTableOrder) {
    const std::vector<int>& order = OfferedOrder();
    ASSERT_EQ(order.size(), size_t(kLanguageCount));
    const char* first[] = {"ces", "deu", "nld", "eng", "fra", "ind", "ita", "jpn", "kor",
                           "nor", "por", "ron", "rus", "spa", "swe", "tha", "zho"};
    // The expected common codes rise in table index (75, 108, 117, 125, ...), so nld stands
    // between deu and eng as it does in the table.
    for (size_t k = 0; k < 17; ++k) EXPECT_EQ(CodeOf(order[k]), first[k]) << k;
    EXPECT_EQ(order[3], 125);
    EXPECT_EQ(order[17], 0);  // aar
    std::vector<bool> seen(kLanguageCount, false);
    // Every index must appear once. From position 18 on, each index exceeds the one before, so the
    // remaining rows keep table order behind aar at 17.
    for (size_t k = 0; k < order.size(); ++k) {
        EXPECT_FALSE(seen[size_t(order[k])]) << "offered twice: " << order[k];
        seen[size_t(order[k])] = true;
        if (k > 17) {
            EXPECT_GT(order[k], order[k - 1]);
        }
    }
}

}  // namespace
}  // namespace vx
