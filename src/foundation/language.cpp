/*
 * Maps language indices to their ISO 639-2 codes and English names through the table included from
 * language_table.inc, and maps a code back to its index. IndexOfCode turns any of the twenty
 * bibliographic codes into its terminology code before searching the table. OfferedOrder builds
 * the order of choice once: the listed common languages first, then every other index in table
 * order.
 */
#include "foundation/language.h"

#include <strings.h>

namespace vx {
namespace {

struct LanguageEntry {
    const char* code;
    const char* name;
};

const LanguageEntry kLanguages[kLanguageCount] = {
#include "foundation/language_table.inc"
};

// The languages offered first, in this order; the rest follow in table order.
const char* const kOfferedFirst[] = {"ces", "deu", "nld", "eng", "fra", "ind", "ita", "jpn", "kor",
                                     "nor", "por", "ron", "rus", "spa", "swe", "tha", "zho"};

// Guards every lookup, so a negative or too large index yields an empty string instead of reading
// outside the array.
bool InTable(int index) {
    return index >= 0 && index < kLanguageCount;
}

}  // namespace

std::string CodeOf(int index) {
    return InTable(index) ? kLanguages[index].code : "";
}

std::string NameOf(int index) {
    return InTable(index) ? kLanguages[index].name : "";
}

// ISO 639-2 gives twenty languages a bibliographic code beside the terminology code the table
// holds ("fre" beside "fra"); files (Matroska's among them) often carry the bibliographic one.
const char* const kBibliographicCodes[][2] = {
    {"alb", "sqi"}, {"arm", "hye"}, {"baq", "eus"}, {"bur", "mya"}, {"chi", "zho"},
    {"cze", "ces"}, {"dut", "nld"}, {"fre", "fra"}, {"geo", "kat"}, {"ger", "deu"},
    {"gre", "ell"}, {"ice", "isl"}, {"mac", "mkd"}, {"mao", "mri"}, {"may", "msa"},
    {"per", "fas"}, {"rum", "ron"}, {"slo", "slk"}, {"tib", "bod"}, {"wel", "cym"}};

int IndexOfCode(const std::string& text) {
    // Text shorter than three characters is never searched and gives the default language.
    if (text.size() < 3)
        return kDefaultLanguage;
    const char* code = text.c_str();
    // Only three characters are compared, so "FRE" or "fre-CA" becomes "fra" here and is then
    // found in the table.
    for (const auto& [bibliographic, terminology] : kBibliographicCodes)
        if (::strncasecmp(code, bibliographic, 3) == 0)
            code = terminology;
    for (int i = 0; i < kLanguageCount; ++i)
        if (::strncasecmp(code, kLanguages[i].code, 3) == 0)
            return i;
    return kDefaultLanguage;
}

// An index outside the table gives " ()".
std::string DisplayText(int index) {
    return CodeOf(index) + " (" + NameOf(index) + ")";
}

const std::vector<int>& OfferedOrder() {
    // Built once, on the first call; C++ makes this static's initialisation happen once even when
    // threads race to it.
    static const std::vector<int> order = [] {
        std::vector<int> result;
        std::vector<bool> taken(kLanguageCount, false);
        for (const char* code : kOfferedFirst) {
            int index = IndexOfCode(code);
            result.push_back(index);
            // Marks the index so the second loop does not add it a second time.
            taken[size_t(index)] = true;
        }
        for (int i = 0; i < kLanguageCount; ++i)
            if (!taken[size_t(i)])
                result.push_back(i);
        return result;
    }();
    return order;
}

}  // namespace vx
