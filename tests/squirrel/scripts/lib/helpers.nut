// Included by include.nut; defines a helper in the root table.
function twice(x) { return x * 2; }
included_count <- ("included_count" in getroottable()) ? included_count + 1 : 1;
