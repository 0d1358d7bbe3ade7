#!/usr/bin/env bash
# Writes a corpus of papers typeset the way LaTeX papers are: two columns, justified and
# hyphenated text, section headings, footnotes, displayed equations and tables, in the Times
# family with a symbol font. groff's ms macros with eqn and tbl make them, so no TeX is needed.
# The text is pseudo-random but fixed: the same corpus every time.
#
# Usage: bench/groff_corpus.sh <out dir> [papers]    (default 24 papers, about 330 pages)
set -euo pipefail
out=${1:?usage: groff_corpus.sh <out dir> [papers]}
papers=${2:-24}
command -v groff >/dev/null || { echo "groff is needed (apt-get install groff)" >&2; exit 1; }
mkdir -p "$out"

for ((n = 1; n <= papers; n++)); do
  name=$(printf 'paper-%02d' "$n")
  # Paper n has 7 + (n * 5) % 13 sections: 6 to 21 pages.
  awk -v seed="$n" -v sections=$((7 + (n * 5) % 13)) '
    function rnd() { state = (state * 1103515245 + 12345) % 2147483648; return state / 2147483648 }
    function pick(list, count) { return list[int(rnd() * count) + 1] }
    function sentence(   len, s, i, w) {
      len = 8 + int(rnd() * 18)
      s = pick(words, nwords)
      s = toupper(substr(s, 1, 1)) substr(s, 2)
      for (i = 2; i <= len; i++) {
        w = pick(words, nwords)
        if (rnd() < 0.06) w = w ","
        s = s " " w
      }
      return s "."
    }
    function paragraph(   k, i, text) {
      k = 4 + int(rnd() * 6)
      text = sentence()
      for (i = 2; i <= k; i++) text = text " " sentence()
      return text
    }
    BEGIN {
      state = seed * 7919
      nwords = split("the of and a to in is we that for on with as by this are be an it " \
        "which from at our can or not model method results data set function section theorem " \
        "proof lemma equation estimate bound approximation convergence distribution variance " \
        "parameter parameters algorithm analysis performance experiments observe propose " \
        "consider assume follows therefore however moreover respectively significantly " \
        "representation optimisation regularisation generalisation characterisation " \
        "differentiable stochastic deterministic asymptotically sufficiently independent " \
        "corresponding computational probabilistic multidimensional eigenvalue matrix vector " \
        "operator kernel space dimension sample samples training inference posterior prior " \
        "likelihood entropy gradient descent iteration step size rate error loss network layer", words, " ")
      printf ".nr PS 10\n.nr VS 12\n.nr PO 0.9i\n.nr LL 6.7i\n.nr HM 0.8i\n.nr FM 0.9i\n"
      printf ".hy 1\n.EQ\ndelim $$\n.EN\n"
      printf ".TL\nOn the %s of %s %s in %s %s\n", pick(words, nwords), pick(words, nwords),
        pick(words, nwords), pick(words, nwords), pick(words, nwords)
      printf ".AU\nA. %s and B. %s\n.AI\nDepartment of %s\n", "Author" seed, "Writer" seed, "Studies"
      printf ".AB\n%s\n.AE\n.2C\n", paragraph()
      for (s = 1; s <= sections; s++) {
        printf ".NH\n%s %s\n", toupper(substr(pick(words, nwords), 1, 1)) pick(words, nwords), pick(words, nwords)
        for (p = 1; p <= 5; p++) {
          printf ".PP\n%s", paragraph()
          if (rnd() < 0.3) printf "\\**\n.FS\n%s\n.FE\n", sentence(); else printf "\n"
          if (rnd() < 0.25) printf "We have $x sub %d sup 2 + alpha y = sum from {i=1} to n beta sub i$ as %s\n", p, sentence()
          if (rnd() < 0.3) {
            printf ".EQ (%d.%d)\n", s, p
            printf "f(x) = int from 0 to inf e sup {- lambda t} over {sqrt {2 pi sigma sup 2}} dt + sum from {k=0} to {N-1} a sub k x sup k\n.EN\n"
          }
          if (rnd() < 0.12) {
            printf ".TS\ncenter box;\nc c c\nl n n.\nMethod\tError\tTime\n_\n"
            for (r = 1; r <= 4; r++) printf "%s\t%.3f\t%d\n", pick(words, nwords), rnd(), int(rnd() * 900)
            printf ".TE\n"
          }
        }
      }
    }' >"$out/$name.ms"
  groff -ms -e -t -Tpdf -P-pletter "$out/$name.ms" >"$out/$name.pdf" 2>/dev/null
  rm "$out/$name.ms"
done
