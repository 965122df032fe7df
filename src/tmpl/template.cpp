#include "tmpl/template.h"

#include "tmpl/spare.h"

namespace tmpl {

// A page's template is parsed on every request: its arrays reuse the
// thread's spare storage rather than being allocated and freed each time.
Template::Template()
    : nodes_(Spare<std::vector<Node>>::take()), branches_(Spare<std::vector<Branch>>::take()),
      joined_(Spare<std::vector<char>, Template>::take()), output_(Spare<std::string>::take()) {
    program_.code = Spare<std::vector<Instr>>::take();
    program_.names = Spare<std::vector<std::string_view>, Program>::take();
    program_.exprs = Spare<std::vector<std::pair<uint32_t, uint32_t>>, Program>::take();
}

Template::~Template() {
    Spare<std::vector<Node>>::give(nodes_);
    Spare<std::vector<Branch>>::give(branches_);
    Spare<std::vector<char>, Template>::give(joined_);
    Spare<std::string>::give(output_);
    Spare<std::vector<Instr>>::give(program_.code);
    Spare<std::vector<std::string_view>, Program>::give(program_.names);
    Spare<std::vector<std::pair<uint32_t, uint32_t>>, Program>::give(program_.exprs);
}

} // namespace tmpl
