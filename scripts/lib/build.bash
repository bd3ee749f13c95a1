# shellcheck shell=bash
# Sourced by the scripts: configure a build folder from this tree and build it, in one place.
#   keelway_build [--quiet | --quiet-configure] [--target NAME]... DIR [CONFIGURE_ARG...]
#     configures DIR with the arguments given (keelway_dev_flags: the development configuration)
#     and builds NAME... (all targets when none is named); --quiet drops the output of both
#     steps, --quiet-configure that of the configure step only. Run from the top of the tree.
#   keelway_jobs: how many jobs a build or a ctest run uses, KEELWAY_JOBS or every CPU.

# shellcheck disable=SC2034  # used by the scripts that source this
keelway_dev_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEELWAY_WERROR=ON)

keelway_jobs() { echo "${KEELWAY_JOBS:-$(nproc)}"; }

keelway_build() {
  local quiet="" targets=()
  while [[ $# -gt 0 ]]; do
    case $1 in
      --quiet) quiet=all; shift ;;
      --quiet-configure) quiet=configure; shift ;;
      --target) targets+=("$2"); shift 2 ;;
      *) break ;;
    esac
  done
  local dir=${1:?keelway_build: no build folder}
  shift
  if [[ -n $quiet ]]; then cmake -S . -B "$dir" "$@" >/dev/null; else cmake -S . -B "$dir" "$@"; fi
  local build=(cmake --build "$dir" -j"$(keelway_jobs)")
  [[ ${#targets[@]} -eq 0 ]] || build+=(--target "${targets[@]}")
  if [[ $quiet == all ]]; then "${build[@]}" >/dev/null; else "${build[@]}"; fi
}
