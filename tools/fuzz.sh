#!/usr/bin/env bash
# Fuzzes the whole play path with libFuzzer (clang, AddressSanitizer,
# UndefinedBehaviorSanitizer) from the kept corpus fuzz/corpus and the
# dictionary fuzz/sonaplay.dict. Any finding fails the run.
#
#   bash tools/fuzz.sh [SECONDS]              CI: SECONDS (120) on a copy of the corpus;
#                                             the repository is left as it was
#   bash tools/fuzz.sh --long WORKERS SECONDS WORKERS processes for SECONDS, then what they
#                                             found merged into fuzz/corpus, the coverage
#                                             reported and a line added to fuzz/runs.txt
#   bash tools/fuzz.sh --coverage [DIR]       the decoder's coverage over DIR (fuzz/corpus)
#   bash tools/fuzz.sh --seed                 fuzz/corpus rebuilt from the seeds of
#                                             tools/make_fuzz_seeds.py (and ../shared/vectors)
#                                             and the corpus, keeping what adds coverage
set -euo pipefail
cd "$(dirname "$0")/.."

corpus=fuzz/corpus
dict=fuzz/sonaplay.dict
max_len=8192
target=build-fuzz/fuzz/fuzz_play
covered_folders=(bitstream layer2 layer3 output player platform)
run_options=(-max_len="$max_len" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=3)

# clang with libFuzzer's runtime, and for the coverage (modes other than CI's) llvm-cov and llvm-profdata.
install_tools() {
  export DEBIAN_FRONTEND=noninteractive
  local packages=(clang libclang-rt-14-dev) missing=0
  [ "${1:-}" = coverage ] && packages+=(llvm-14)
  for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing=1
  done
  if ((missing)); then
    apt-get update -qq && apt-get install -y -qq "${packages[@]}" >/dev/null
  fi
}

build_target() {
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSONAPLAY_FUZZ=ON -DSONAPLAY_TESTS=OFF -DSONAPLAY_ALSA=OFF >/dev/null
  cmake --build build-fuzz --target fuzz_play
}

# The same target with clang's source coverage, to run over a corpus.
build_coverage_target() {
  local flags="-fprofile-instr-generate -fcoverage-mapping"
  cmake -S . -B build-fuzz-cov -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSONAPLAY_FUZZ=ON -DSONAPLAY_TESTS=OFF -DSONAPLAY_ALSA=OFF \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
  cmake --build build-fuzz-cov --target fuzz_play >/dev/null
}

# Files and bytes of a folder: "N files, B bytes".
corpus_size() {
  printf '%d files, %d bytes' "$(find "$1" -type f | wc -l)" "$(find "$1" -type f -exec cat {} + | wc -c)"
}

# Minimises the union of fuzz/corpus and the folders into fuzz/corpus: each
# input kept adds coverage, and every feature of either is kept, so that the
# corpus's coverage can only grow.
merge_into_corpus() {
  local merged=build-fuzz/merged
  rm -rf "$merged" && mkdir -p "$merged" "$corpus"
  "$target" -merge=1 "${run_options[@]}" "$merged" "$corpus" "$@" 2>build-fuzz/merge.log ||
    { tail -20 build-fuzz/merge.log; return 1; }
  grep -E '^MERGE-OUTER: [0-9]+ new files' build-fuzz/merge.log || true
  rm -rf "$corpus" && mv "$merged" "$corpus"
}

# Lines and branches of the decoder's folders that the corpus reaches, by
# file, and where they are missed. The summary line goes to coverage_summary.
coverage_summary=""
report_coverage() {
  local over=${1:-$corpus} out=build-fuzz-cov
  build_coverage_target
  rm -f "$out"/*.profraw
  LLVM_PROFILE_FILE="$out/run-%p.profraw" "$out/fuzz/fuzz_play" -runs=0 "${run_options[@]}" "$over" \
    >/dev/null 2>"$out/run.log" || { tail -20 "$out/run.log"; return 1; }
  llvm-profdata-14 merge -sparse "$out"/*.profraw -o "$out/corpus.profdata"
  local sources=()
  for folder in "${covered_folders[@]}"; do sources+=("$folder"); done
  llvm-cov-14 report "$out/fuzz/fuzz_play" -instr-profile="$out/corpus.profdata" "${sources[@]}" |
    tee "$out/report.txt"
  llvm-cov-14 export -format=lcov "$out/fuzz/fuzz_play" -instr-profile="$out/corpus.profdata" "${sources[@]}" \
    >"$out/corpus.lcov"
  echo
  echo "Not covered, by file (lines; branch directions never taken, at their lines):"
  python3 tools/fuzz_uncovered.py "$out/corpus.lcov" "$PWD/"
  coverage_summary=$(awk '/^TOTAL/ { printf "lines %s, branches %s", $10, $13 }' "$out/report.txt")
  echo "Coverage of ${covered_folders[*]}: $coverage_summary"
  awk '$1 ~ /^(bitstream|layer2|layer3|output|player)\// && NF == 13 { l += $8; ml += $9; b += $11; mb += $12 }
    END { printf "Without platform/ (the fuzzer plays into the memory card alone): lines %.2f%%, branches %.2f%%\n",
          100 * (l - ml) / l, 100 * (b - mb) / b }' "$out/report.txt"
}

# The processor, as "AMD EPYC (family 25 model 17, 15 threads)".
machine() {
  awk -F': ' '/^model name/ && !name { name = $2 } /^cpu family/ && !family { family = $2 }
    /^model\t/ && !model { model = $2 }
    END { printf "%s (family %s model %s, %d threads)", name, family, model, '"$(nproc)"' }' /proc/cpuinfo
}

# Sums the executions of the workers' logs.
executions_in() {
  awk '/stat::number_of_executed_units:/ { n += $2 } END { print n + 0 }' "$@"
}

ci_run() {
  local seconds=$1 work=build-fuzz/corpus
  rm -rf "$work" && mkdir -p "$work"
  cp "$corpus"/* "$work"/
  "$target" "$work" -dict="$dict" -max_total_time="$seconds" "${run_options[@]}" -print_final_stats=1 \
    -artifact_prefix=build-fuzz/
}

long_run() {
  local workers=$1 seconds=$2 work=build-fuzz/long
  rm -rf "$work" && mkdir -p "$work/corpus"
  cp "$corpus"/* "$work/corpus"/
  local started=$SECONDS status=0
  # Each worker's log is fuzz-N.log in the work folder; a finding leaves its input there.
  (cd "$work" && "../../$target" corpus -dict="../../$dict" -jobs="$workers" -workers="$workers" \
    -max_total_time="$seconds" "${run_options[@]}" -print_final_stats=1 -artifact_prefix=./ >run.log 2>&1) ||
    status=$?
  local elapsed=$((SECONDS - started))
  local executions
  executions=$(executions_in "$work"/fuzz-*.log)
  echo "Executions: $executions in ${elapsed} s on $workers workers: $((executions / (elapsed > 0 ? elapsed : 1))) a second" \
    "($((executions / (elapsed > 0 ? elapsed : 1) / workers)) a worker)"
  local findings
  findings=$(find "$work" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
    -o -name 'oom-*' \) | wc -l)
  merge_into_corpus "$work/corpus"
  report_coverage
  printf '%s  %s  workers %d  seconds %d  executions %d  corpus %s  coverage %s  findings %d\n' \
    "$(date -u +%Y-%m-%dT%H:%MZ)" "$(machine)" "$workers" "$elapsed" "$executions" \
    "$(corpus_size "$corpus")" "$coverage_summary" "$findings" >>fuzz/runs.txt
  tail -1 fuzz/runs.txt
  echo "Executions of every recorded run: $(awk '/^[0-9]/ { for (i = 1; i < NF; i++) if ($i == "executions") n += $(i + 1) }
    END { print n + 0 }' fuzz/runs.txt)"
  if ((findings > 0 || status != 0)); then
    echo "Findings (inputs in $work):" && ls "$work" | grep -E '^(crash|leak|timeout|oom)-' || true
    return 1
  fi
}

seed_corpus() {
  local seeds=build-fuzz/seeds extra=()
  [ -d ../shared/vectors ] && extra+=(../shared/vectors)
  rm -rf "$seeds"
  python3 tools/make_fuzz_seeds.py "$seeds" "${extra[@]}"
  merge_into_corpus "$seeds"
  echo "Corpus: $(corpus_size "$corpus")"
}

main() {
  case ${1:-} in
    --*) install_tools coverage ;;
    *) install_tools ;;
  esac
  build_target
  case ${1:-} in
    --long) long_run "${2:?workers}" "${3:?seconds}" ;;
    --coverage) report_coverage "${2:-$corpus}" ;;
    --seed) seed_corpus ;;
    *) ci_run "${1:-120}" ;;
  esac
}

# On one line: an edit of this file while a long run reads it cannot change the run.
main "$@"; exit
