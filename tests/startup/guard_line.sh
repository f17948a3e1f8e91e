# The guard's parking line says what the two starts before did: whether each had shown Home before
# it ended. One line, in morwick.log and the system log, and in the log dump. Each case on a
# device of its own, beside the others.
. "$MWK_SOURCE_DIR/tests/startup/startup_lib.sh"

# The third start parks with LINE after the first two started as FIRST and SECOND (counted_kill:
# home, late or none).
parks_with() {
    local first=$1 second=$2 line=$3 letters=""
    e2e_device
    for start in "$first" "$second"; do
        case "$start" in none) letters+=- ;; *) letters+=h ;; esac
        counted_kill "$start" "$letters"
    done
    e2e_run <<<'isTolino'
    expect_status 0
    expect_no_line "(Morwick) (Grapnel) loading libraries"
    expect_parking_line "$line"
    expect_no_guard_count
}

both_home() { parks_with home late "the last 2 starts ended before Home had been up and responding for 15 seconds"; }
no_home() { parks_with none none "the last 2 starts ended before Home appeared"; }
home_then_none() {
    parks_with late none "of the last 2 starts, the earlier ended before Home had been up and responding for 15 seconds, the later before Home appeared"
}
none_then_home() {
    parks_with none home "of the last 2 starts, the earlier ended before Home appeared, the later before Home had been up and responding for 15 seconds"
}

run_beside both_home no_home home_then_none none_then_home
