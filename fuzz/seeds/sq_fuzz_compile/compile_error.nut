// A compile error is reported with line and column; nothing runs.
print("never\n");
local x = (1 + ;
