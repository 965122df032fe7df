#include "tmpl/template.h"

#include "support/reusable_storage.h"

namespace tmpl {

// A page's template is parsed on every request: its arrays reuse the
// storage the thread kept rather than being allocated and freed each time.
Template::Template()
    : nodes_(support::ReusableStorage<std::vector<Node>>::take()), branches_(support::ReusableStorage<std::vector<Branch>>::take()),
      joined_(support::ReusableStorage<std::vector<char>, Template>::take()), output_(support::ReusableStorage<std::string>::take()) {
    program_.code = support::ReusableStorage<std::vector<Instr>>::take();
    program_.names = support::ReusableStorage<std::vector<std::string_view>, Program>::take();
    program_.exprs = support::ReusableStorage<std::vector<std::pair<uint32_t, uint32_t>>, Program>::take();
}

Template::~Template() {
    support::ReusableStorage<std::vector<Node>>::give(nodes_);
    support::ReusableStorage<std::vector<Branch>>::give(branches_);
    support::ReusableStorage<std::vector<char>, Template>::give(joined_);
    support::ReusableStorage<std::string>::give(output_);
    support::ReusableStorage<std::vector<Instr>>::give(program_.code);
    support::ReusableStorage<std::vector<std::string_view>, Program>::give(program_.names);
    support::ReusableStorage<std::vector<std::pair<uint32_t, uint32_t>>, Program>::give(program_.exprs);
}

} // namespace tmpl
