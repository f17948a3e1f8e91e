# Writes two sources: a library defining N functions named PREFIX0, PREFIX1, ... and one calling each
# of them (N imports).
#   cmake -DN=<count> -DPREFIX=<name prefix> -DDEFS=<file.c> -DCALLS=<file.c> -P gen_imports.cmake
set(defs "")
set(calls "")
math(EXPR last "${N} - 1")
foreach(i RANGE ${last})
  string(APPEND defs "int ${PREFIX}${i}(void) { return ${i}; }\n")
  string(APPEND calls "int ${PREFIX}${i}(void);\n")
endforeach()
string(APPEND calls "int bench_call_all(void)\n{\n    int sum = 0;\n")
foreach(i RANGE ${last})
  string(APPEND calls "    sum += ${PREFIX}${i}();\n")
endforeach()
string(APPEND calls "    return sum;\n}\n")
file(WRITE ${DEFS} "${defs}")
file(WRITE ${CALLS} "${calls}")
