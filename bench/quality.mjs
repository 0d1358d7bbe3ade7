// Text quality of `quillmere convert`, pdftotext and `mutool draw -F txt` on the corpus of
// bench/corpus/make-corpus.mjs, against the true texts the corpus was typeset from. Prints
// figures; never passes or fails.
//
//   node bench/quality.mjs <quillmere executable> <corpus dir> [label=folder ...]
//
// The corpus is built into <corpus dir> first when that folder does not exist yet.
// Extra label=folder arguments score text files made elsewhere (<folder>/<name>.txt), for
// instance by an earlier build, in the same table.
//
// word F1: the words of the output against the true words, as multisets (case kept, edge
// punctuation removed, so "typeset-" + "ting" counts as two wrong words and a hyphen eaten
// from "command-line" as one). bigram order: the same F1 over pairs of neighbouring words, so
// text in the wrong order (columns glued, headers misplaced) scores low even when every word
// is there. Minus signs and Unicode hyphens count as "-", white space of any kind as one space.
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { makeCorpus } from "./corpus/make-corpus.mjs";

const EDGES = /^[("'[\u201c\u2018]+|[)"'\].,;:!?\u201d\u2019]+$/g;

function words(text) {
  return text
    .normalize("NFKC")
    .replace(/[\u2010\u2011\u2212]/g, "-")
    .split(/\s+/)
    .map((w) => w.replace(EDGES, ""))
    .filter((w) => w !== "");
}

function counts(list) {
  const map = new Map();
  for (const key of list) map.set(key, (map.get(key) || 0) + 1);
  return map;
}

// Common items of two multisets, and their sizes.
function overlap(truth, output) {
  const want = counts(truth);
  let common = 0;
  for (const [key, n] of counts(output)) common += Math.min(n, want.get(key) || 0);
  return { common, truth: truth.length, output: output.length };
}

const bigrams = (list) => list.slice(1).map((w, i) => list[i] + " " + w);

function f1({ common, truth, output }) {
  if (truth + output === 0) return 1;
  return (2 * common) / (truth + output);
}

function add(total, part) {
  total.common += part.common;
  total.truth += part.truth;
  total.output += part.output;
}

function hasTool(tool, args) {
  return spawnSync(tool, args, { stdio: "ignore" }).error === undefined;
}

function run(tool, args, env) {
  return spawnSync(tool, args, { stdio: ["ignore", "ignore", "pipe"], env, encoding: "utf8" });
}

function main(argv) {
  if (argv.length < 2) {
    process.stderr.write("usage: node bench/quality.mjs <quillmere> <corpus> [label=dir ...]\n");
    return 2;
  }
  const [quillmere, corpus] = argv;
  if (!fs.existsSync(corpus)) makeCorpus(corpus);
  const names = fs
    .readdirSync(corpus)
    .filter((n) => n.endsWith(".pdf"))
    .map((n) => n.slice(0, -4))
    .sort();
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "quillmere-quality-"));
  try {
    const tools = [];
    // quillmere convert: one run over the folder, with its settings in a private home.
    const home = path.join(work, "home");
    const qdir = path.join(work, "quillmere");
    const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, "config") };
    const converted = run(quillmere, ["convert", "-o", qdir, corpus], env);
    if (converted.error || converted.status !== 0) {
      const why = converted.error ? converted.error.message : converted.stderr.trim();
      console.log(`quillmere convert failed (${why}); its missing files score as empty`);
    }
    tools.push(["quillmere convert", qdir]);
    if (hasTool("pdftotext", ["-v"])) {
      const dir = path.join(work, "pdftotext");
      fs.mkdirSync(dir);
      for (const n of names) {
        const out = path.join(dir, n + ".txt");
        run("pdftotext", ["-enc", "UTF-8", path.join(corpus, n + ".pdf"), out]);
      }
      tools.push(["pdftotext", dir]);
    }
    if (hasTool("mutool", ["-v"])) {
      const dir = path.join(work, "mutool");
      fs.mkdirSync(dir);
      for (const n of names) {
        const out = path.join(dir, n + ".txt");
        run("mutool", ["draw", "-q", "-F", "txt", "-o", out, path.join(corpus, n + ".pdf")]);
      }
      tools.push(["mutool draw -F txt", dir]);
    }
    for (const extra of argv.slice(2)) {
      const eq = extra.indexOf("=");
      tools.push([extra.slice(0, eq), extra.slice(eq + 1)]);
    }

    const truths = new Map();
    for (const n of names) {
      truths.set(n, words(fs.readFileSync(path.join(corpus, "truth", n + ".txt"), "utf8")));
    }
    const width = Math.max(...names.map((n) => n.length), 8);
    const rows = [];
    const detail = [];
    for (const [label, dir] of tools) {
      const w = { common: 0, truth: 0, output: 0 };
      const b = { common: 0, truth: 0, output: 0 };
      const per = [];
      for (const n of names) {
        let text = "";
        try {
          text = fs.readFileSync(path.join(dir, n + ".txt"), "utf8");
        } catch {
          // a file the tool did not write scores as empty
        }
        const out = words(text);
        const truth = truths.get(n);
        const wo = overlap(truth, out);
        add(w, wo);
        add(b, overlap(bigrams(truth), bigrams(out)));
        per.push(f1(wo).toFixed(3));
      }
      const figures = `${f1(w).toFixed(3).padStart(8)} ${f1(b).toFixed(3).padStart(13)}`;
      rows.push(`${label.padEnd(20)} ${figures}`);
      detail.push([label, per]);
    }
    const total = [...truths.values()].reduce((s, t) => s + t.length, 0);
    console.log(`text quality: ${names.length} PDFs, ${total} true words`);
    console.log(`${"tool".padEnd(20)} ${"word F1".padStart(8)} ${"bigram order".padStart(13)}`);
    for (const row of rows) console.log(row);
    console.log(`word F1 per PDF:`);
    const heads = detail.map(([l]) => l.split(" ")[0].padStart(10));
    console.log(`  ${"".padEnd(width)} ${heads.join(" ")}`);
    names.forEach((n, i) => {
      console.log(`  ${n.padEnd(width)} ${detail.map(([, per]) => per[i].padStart(10)).join(" ")}`);
    });
    return 0;
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

process.exitCode = main(process.argv.slice(2));
