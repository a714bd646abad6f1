# shellcheck shell=bash disable=SC2034
# Sourced by the bench scripts: the source tree of a commit, exported once
# (git archive, so no worktree is registered in the repository) into
# $cache/<full hash>/src and reused by later calls.
#
#   commit_tree ROOT CACHE REV    sets tree_src, tree_hash, tree_name
#                                 (an empty REV: ROOT's working tree itself)
commit_tree() {
    local root="$1" cache="$2" rev="$3"
    if [ -z "$rev" ]; then
        tree_src="$root"
        tree_hash=""
        tree_name="working tree ($(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet HEAD -- 2>/dev/null || echo ' + changes'))"
        return 0
    fi
    tree_hash="$(git -C "$root" rev-parse --verify --quiet "$rev^{commit}")" || {
        echo "no commit '$rev'" >&2
        return 1
    }
    tree_name="$(git -C "$root" rev-parse --short "$tree_hash")"
    tree_src="$cache/$tree_hash/src"
    mkdir -p "$cache/$tree_hash"
    (
        # Calls on the same commit, also from other scripts, export it once.
        flock 9
        if [ ! -e "$tree_src/.exported" ]; then
            rm -rf "$tree_src" && mkdir -p "$tree_src" &&
                git -C "$root" archive "$tree_hash" | tar -x -C "$tree_src" && touch "$tree_src/.exported"
        fi
    ) 9>"$cache/$tree_hash/.export.lock"
    [ -e "$tree_src/.exported" ] || { echo "could not export $rev into $tree_src" >&2; return 1; }
}
