// Strings: escapes, verbatim strings, concatenation and built-in methods.
print("tab[\t] quote[\"] apos[\'] backslash[\\] hex[\x41\x62] nl[\n]");
print(@"verbatim \n ""quoted""" + "\n");
print(@"two
lines" + "\n");
local s = "Hello, World";
print(s.len() + " " + s[0] + " " + s[s.len() - 1] + "\n");
print(s.slice(7) + "|" + s.slice(0, 5) + "|" + s.slice(-5) + "|" + s.slice(-5, -1) + "\n");
print(s.find("o") + " " + s.find("o", 5) + " " + s.find("xyz") + "\n");
print(s.tolower() + " " + s.toupper() + "\n");
print("123".tointeger() + 1); print(" "); print("ff".tointeger(16)); print(" "); print("2.5".tofloat() * 2); print("\n");
print("a" + 1 + 2.5 + null + true + "\n");
print(1 + "a" + "\n");
local n = 0;
foreach (c in "abc") n += c;
print(n + "\n");
print("abc" == "abc"); print(" "); print("abc" != "abd"); print("\n");
local u = "\u00e9";
print(u.len() + "\n");
try { print("x".slice(2)); } catch (e) { print("error: " + e + "\n"); }
try { print("x"[5]); } catch (e) { print("error: " + e + "\n"); }
try { print("abc".tointeger()); } catch (e) { print("error: " + e + "\n"); }
