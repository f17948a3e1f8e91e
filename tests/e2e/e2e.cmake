# mwk_add_e2e_test(NAME <name> SCRIPT <file.sh> [ENV ...]): a bash scenario run against the
# stand-in host; see tests/e2e/lib.sh.
function(mwk_add_e2e_test)
endfunction()
