// The string library: format with integer, float and string conversions,
// strip, split, escape, startswith/endswith.
print(format("%d|%5d|%-5d|%05d|%x|%X|%o|%c", 42, 42, 42, 42, 255, 255, 8, 65) + "\n");
print(format("%f|%.2f|%8.3f|%e|%g|%g", 1.5, 3.14159, 2.5, 12345.678, 0.0001, 1e10) + "\n");
print(format("%s|%10s|%-10s|%.2s", "abc", "right", "left", "truncate") + "\n");
print(format("%d%%", 50) + " " + format("%d", 3.9) + " " + format("%.1f", 2) + "\n");
print(format("no args") + "\n");
try { format("%d"); } catch (e) { print(e + "\n"); }
try { format("%d", "x"); } catch (e) { print(e + "\n"); }
try { format("%s", 1); } catch (e) { print(e + "\n"); }
try { format("%q", 1); } catch (e) { print(e + "\n"); }
print("[" + strip("  a b  ") + "][" + lstrip("  a ") + "][" + rstrip(" a  ") + "]\n");
local parts = split("a,b,,c", ",");
print(parts.len() + " " + parts[3] + "\n");
print(split("a b\tc", " \t").len() + " " + split("a,,b", ",", true).len() + "\n");
print(escape("a\"b\n") + "\n");
print(startswith("hello", "he") + " " + startswith("he", "hello") + " " + endswith("hello", "llo") + "\n");
