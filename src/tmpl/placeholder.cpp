// Replaced by the template engine's sources.
namespace tmpl {}
