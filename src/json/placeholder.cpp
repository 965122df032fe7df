// Replaced by the JSON reader and writer sources.
namespace json {}
