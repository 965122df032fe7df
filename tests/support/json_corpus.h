// File: json_corpus.h
//
// The public JSON conformance corpus under tests/testdata/json/test_parsing:
// y_ files must be accepted, n_ files refused, and i_ files are left to the
// reader; kRefusedImplementationDefined names the i_ files ours refuses.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace testing_support {

struct CorpusFile {
    std::string name; // e.g. "y_array_empty.json"
    std::string bytes;
};

// Every file of the corpus, whole.
inline std::vector<CorpusFile> loadJsonCorpus() {
    namespace fs = std::filesystem;
    std::vector<CorpusFile> files;
    for (const auto& entry : fs::directory_iterator(fs::path(BANDSTAND_TESTDATA_DIR) / "json" / "test_parsing")) {
        std::ifstream in(entry.path(), std::ios::binary);
        files.push_back({entry.path().filename().string(), std::string(std::istreambuf_iterator<char>(in), {})});
    }
    return files;
}

// The i_ files the reader refuses (UTF-16 text, a byte-order mark); every
// other i_ file is accepted.
inline const std::set<std::string> kRefusedImplementationDefined = {
    "i_string_UTF-16LE_with_BOM.json",
    "i_string_utf16BE_no_BOM.json",
    "i_string_utf16LE_no_BOM.json",
    "i_structure_UTF-8_BOM_empty_object.json",
};

// True when the reader accepts `f` as a whole input.
inline bool acceptedByOurRules(const CorpusFile& f) {
    return f.name.starts_with("y_") || (f.name.starts_with("i_") && kRefusedImplementationDefined.count(f.name) == 0);
}

} // namespace testing_support
