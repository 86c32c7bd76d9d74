#!/bin/bash
# Builds the tokenizer, parser and compiler fuzz targets with clang: every runtime source plus the
# harness, instrumented for libFuzzer and the address sanitizer.
# Usage: tests/fuzz/build.sh [output directory]   (default: build-fuzz)
# Run:   build-fuzz/fuzz_lexer -max_total_time=300 build-fuzz/corpus tests/fuzz/corpus_lexer
#        build-fuzz/fuzz_parser -max_total_time=300 build-fuzz/corpus_parser tests/fuzz/corpus_parser
#        build-fuzz/fuzz_compile -max_total_time=300 build-fuzz/corpus_compile tests/fuzz/corpus_compile
set -e
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
OUT=${1:-$ROOT/build-fuzz}
mkdir -p "$OUT/gen" "$OUT/obj" "$OUT/corpus" "$OUT/corpus_parser" "$OUT/corpus_compile"

SCAN=$(find "$ROOT/core" "$ROOT/compiler" "$ROOT/port" "$ROOT/modules" "$ROOT/storage" \
            "$ROOT/toolkit" "$ROOT/binding" "$ROOT/bus" \( -name '*.cpp' -o -name '*.h' \) \
            ! -name '*.gen.*' 2>/dev/null)
python3 "$ROOT/tools/gen_qstr.py" --out "$OUT/gen" $SCAN
python3 "$ROOT/tools/gen_stubs.py" "$OUT/gen/weak_stubs.gen.cpp" "$ROOT" \
    "$ROOT"/core/*.h "$ROOT"/compiler/*.h "$ROOT"/port/*.h

SOURCES=$(find "$ROOT/core" "$ROOT/compiler" "$ROOT/port" "$ROOT/modules" "$ROOT/storage" \
               "$ROOT/toolkit" "$ROOT/binding" "$ROOT/bus" \( -name '*.cpp' -o -name '*.S' \) \
               ! -path "$ROOT/port/main.cpp" 2>/dev/null)
CXX=${CXX:-clang++}
FLAGS="-std=gnu++20 -O1 -g -fno-exceptions -fno-rtti -fno-strict-aliasing -fwrapv -ffp-contract=off
       -fno-omit-frame-pointer -I$ROOT -I$ROOT/core -I$OUT/gen"
JOBS=${JOBS:-4}
OBJS=""
running=0
for src in $SOURCES "$OUT/gen/qstrdata.gen.cpp" "$OUT/gen/weak_stubs.gen.cpp"; do
    obj="$OUT/obj/$(echo "$src" | sed "s|^$ROOT/||; s|^$OUT/||; s|/|_|g").o"
    case "$src" in
        */compiler/*) SAN=-fsanitize=fuzzer-no-link,address ;;
        *) SAN=-fsanitize=address ;;
    esac
    # Runtime sources that clang cannot compile (initialised flexible array
    # members of the constant type records) fall back to g++ without
    # instrumentation; the tokenizer itself is always built with clang.
    ( $CXX $FLAGS $SAN -c "$src" -o "$obj" 2>/dev/null ||
      { case "$src" in */compiler/*) false ;; esac && g++ $FLAGS -c "$src" -o "$obj"; } ) &
    OBJS="$OBJS $obj"
    running=$((running + 1))
    if [ "$running" -ge "$JOBS" ]; then wait -n 2>/dev/null || true; running=$((running - 1)); fi
done
wait
for obj in $OBJS; do [ -f "$obj" ] || { echo "failed: $obj" >&2; exit 1; }; done
$CXX $FLAGS -fsanitize=fuzzer,address "$ROOT/tests/fuzz/fuzz_lexer.cpp" $OBJS $(pkg-config --libs libpng) -lpthread -lm -ldl \
    -o "$OUT/fuzz_lexer"
echo "built $OUT/fuzz_lexer"
$CXX $FLAGS -fsanitize=fuzzer,address "$ROOT/tests/fuzz/fuzz_parser.cpp" $OBJS $(pkg-config --libs libpng) -lpthread -lm -ldl \
    -o "$OUT/fuzz_parser"
echo "built $OUT/fuzz_parser"
$CXX $FLAGS -fsanitize=fuzzer,address "$ROOT/tests/fuzz/fuzz_compile.cpp" $OBJS $(pkg-config --libs libpng) -lpthread -lm -ldl \
    -o "$OUT/fuzz_compile"
echo "built $OUT/fuzz_compile"
