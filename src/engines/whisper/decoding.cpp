#include "engines/whisper/decoding.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>

namespace ambrel::whisper {

namespace {

constexpr float NEG_INF = -std::numeric_limits<float>::infinity();

struct Filter {
    std::vector<int> always;  // suppressed at every step
    std::vector<int> first;   // also suppressed at the first step
};

Filter make_filter(const Model& model, const Tokenizer& tok) {
    Filter f;
    f.always = suppressed_tokens(model, tok);
    f.first = tok.encode(" ");
    f.first.push_back(model.sp.eot);
    return f;
}

void apply_filter(const Filter& f, float* logits, bool first_step) {
    for (int t : f.always) logits[t] = NEG_INF;
    if (first_step)
        for (int t : f.first) logits[t] = NEG_INF;
}

float log_sum_exp(const float* x, int n) {
    float mx = NEG_INF;
    for (int i = 0; i < n; ++i) mx = std::max(mx, x[i]);
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += std::exp(static_cast<double>(x[i] - mx));
    return mx + static_cast<float>(std::log(sum));
}

void log_softmax(const float* x, int n, std::vector<float>& out) {
    out.resize(static_cast<std::size_t>(n));
    const float lse = log_sum_exp(x, n);
    for (int i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = x[i] - lse;
}

// The k best (value, id) pairs, best first; equal values keep the lower id first.
std::vector<std::pair<float, int>> top_k(const std::vector<float>& v, int k) {
    std::vector<std::pair<float, int>> best;
    best.reserve(static_cast<std::size_t>(k) + 1);
    for (int i = 0; i < static_cast<int>(v.size()); ++i) {
        float x = v[static_cast<std::size_t>(i)];
        if (static_cast<int>(best.size()) == k && !(x > best.back().first)) continue;
        auto at = std::find_if(best.begin(), best.end(), [&](const auto& p) { return x > p.first; });
        best.insert(at, {x, i});
        if (static_cast<int>(best.size()) > k) best.pop_back();
    }
    return best;
}

struct Seq {
    std::vector<int> tokens;  // sampled, eot included when finished
    double logprob = 0;
    int slot = 0;
};

double rank_score(const Seq& s, int eot) {
    std::size_t len = s.tokens.size();
    if (len && s.tokens.back() == eot) --len;
    return s.logprob / static_cast<double>(std::max<std::size_t>(len, 1));
}

DecodeResult result_of(const Seq& best, int eot, double no_speech, float temperature) {
    DecodeResult r;
    r.tokens = best.tokens;
    if (!r.tokens.empty() && r.tokens.back() == eot) r.tokens.pop_back();
    r.sum_logprob = best.logprob;
    r.avg_logprob = best.logprob / static_cast<double>(r.tokens.size() + 1);
    r.no_speech_prob = no_speech;
    r.temperature = temperature;
    return r;
}

}  // namespace

std::vector<int> initial_tokens(const Model& model, const std::vector<int>& prompt, int& sot_index) {
    const Specials& sp = model.sp;
    std::vector<int> t;
    if (!prompt.empty()) {
        const std::size_t keep = static_cast<std::size_t>(model.hp.n_text_ctx / 2 - 1);
        t.push_back(sp.sot_prev);
        t.insert(t.end(), prompt.size() > keep ? prompt.end() - static_cast<std::ptrdiff_t>(keep) : prompt.begin(), prompt.end());
    }
    sot_index = static_cast<int>(t.size());
    t.push_back(sp.sot);
    if (sp.multilingual) {
        t.push_back(sp.english);
        t.push_back(sp.transcribe);
    }
    t.push_back(sp.no_timestamps);
    return t;
}

std::vector<int> suppressed_tokens(const Model& model, const Tokenizer& tok) {
    static const char* SYMBOLS[] = {"\"", "#", "(", ")", "*", "+", "/", ":", ";", "<", "=", ">", "@", "[", "\\", "]", "^",
                                    "_", "`", "{", "|", "}", "~", "\u300c", "\u300d", "\u300e", "\u300f", "<<", ">>",
                                    "<<<", ">>>", "--", "---", "-(", "-[", "('", "(\"", "((", "))", "(((", ")))", "[[",
                                    "]]", "{{", "}}", "\u266a\u266a", "\u266a\u266a\u266a"};
    static const char* MUSIC[] = {"\u2669", "\u266a", "\u266b", "\u266c", "\u266d", "\u266e", "\u266f"};
    std::set<int> s;
    for (const char* lead : {" -", " '"})
        if (auto t = tok.encode(lead); !t.empty()) s.insert(t[0]);
    auto add = [&](const std::string& sym, bool any) {
        for (const std::string& v : {sym, " " + sym}) {
            auto t = tok.encode(v);
            if (!t.empty() && (t.size() == 1 || any)) s.insert(t[0]);
        }
    };
    for (const char* sym : SYMBOLS) add(sym, false);
    for (const char* sym : MUSIC) add(sym, true);
    for (int t = model.sp.eot + 1; t < model.hp.n_vocab; ++t) s.insert(t);
    return {s.begin(), s.end()};
}

double compression_ratio(const std::string& text) {
    if (text.empty()) return 0.0;
    uLongf len = compressBound(static_cast<uLong>(text.size()));
    std::vector<Bytef> buf(len);
    if (compress2(buf.data(), &len, reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()), 9) != Z_OK)
        return 0.0;
    return static_cast<double>(text.size()) / static_cast<double>(len);
}

struct WindowDecoder::State {
    const Model& model;
    ThreadPool& pool;
    const Filter filter;
    const int init_len, max_steps;
    Decoder dec;
    std::vector<float> first;  // the logits after the initial tokens
    double no_speech = 0;
};

namespace {

int prefix_length(const Model& model, const std::vector<int>& prompt) {
    int sot_index = 0;
    return static_cast<int>(initial_tokens(model, prompt, sot_index).size());
}

}  // namespace

WindowDecoder::WindowDecoder(const Model& model, const Tokenizer& tok, const std::vector<float>& audio,
                             const std::vector<int>& prompt, int slots, int max_tokens, ThreadPool& pool, bool int8_cross,
                             Workspace* work) {
    const int init_len = prefix_length(model, prompt);
    const int steps = std::max(0, std::min(max_tokens, model.hp.n_text_ctx - init_len));
    s_ = std::unique_ptr<State>(new State{model, pool, make_filter(model, tok), init_len, steps,
                                          Decoder(model, audio, std::max(1, slots), init_len + steps, pool, int8_cross, work), {}, 0});
    int sot_index = 0;
    const std::vector<int> init = initial_tokens(model, prompt, sot_index);
    std::vector<Decoder::Row> rows;
    for (int i = 0; i < init_len; ++i) rows.push_back({0, i, init[static_cast<std::size_t>(i)]});
    std::vector<float> logits = s_->dec.forward(rows, {sot_index, init_len - 1});
    const int nv = model.hp.n_vocab;
    std::vector<float> lp;
    log_softmax(logits.data(), nv, lp);
    s_->no_speech = std::exp(static_cast<double>(lp[static_cast<std::size_t>(model.sp.no_speech)]));
    s_->first.assign(logits.begin() + nv, logits.end());  // the last position's row
    s_->dec.share_prefix(init_len);
}

WindowDecoder::~WindowDecoder() = default;

DecodeResult decode_window(const Model& model, const Tokenizer& tok, const std::vector<float>& audio,
                           const std::vector<int>& prompt, const DecodeOptions& opt, ThreadPool& pool) {
    const int width = opt.temperature > 0.0f ? opt.best_of : opt.beam_size;
    return WindowDecoder(model, tok, audio, prompt, width, opt.max_tokens, pool).decode(opt);
}

namespace {

// The samples of one temperature: their own random draws, their own block of decoder slots.
struct Sampler {
    DecodeOptions opt;
    std::mt19937_64 rng;
    std::vector<Seq> seqs;
    std::vector<int> row;  // each sample's next distribution: its row of the last step's logits
    int steps = 0;
    bool done = false;
    std::vector<int> live;  // samples fed to the decoder this step
};

// A sample's distribution at a temperature: the running sum of its weights is kept only at the end
// of each run of DRAW_RUN tokens, and the drawn run is summed again, in the same order, to find the token.
constexpr int DRAW_RUN = 256;

struct Draw {
    std::vector<double> ends;
    float lse = 0, max = 0;
};

}  // namespace

DecodeResult WindowDecoder::decode_first(const std::vector<DecodeOptions>& options,
                                         const std::function<bool(const DecodeResult&)>& accept) {
    const Model& model = s_->model;
    const Filter& filter = s_->filter;
    Decoder& dec = s_->dec;
    const int eot = model.sp.eot, nv = model.hp.n_vocab;
    const int init_len = s_->init_len;
    const double no_speech = s_->no_speech;
    if (options.empty()) throw std::invalid_argument("no temperatures to decode");

    std::vector<Sampler> groups;
    int slots = 0;
    for (const DecodeOptions& opt : options) {
        if (!(opt.temperature > 0.0f)) throw std::invalid_argument("sampling needs a temperature above zero");
        const int width = std::max(1, opt.best_of);
        Sampler g{opt, std::mt19937_64(opt.seed), std::vector<Seq>(static_cast<std::size_t>(width)),
                  std::vector<int>(static_cast<std::size_t>(width), -1), 0, false, {}};
        g.steps = std::max(0, std::min(opt.max_tokens, s_->max_steps));
        g.done = g.steps == 0;
        for (int b = 0; b < width; ++b) g.seqs[static_cast<std::size_t>(b)].slot = slots + b;
        slots += width;
        groups.push_back(std::move(g));
    }
    if (slots > dec.slots()) throw std::invalid_argument("more hypotheses than the window's decoder holds");
    for (const Sampler& g : groups)
        for (const Seq& q : g.seqs) dec.copy_slot(0, q.slot, init_len);

    auto result = [&](const Sampler& g) {
        if (g.seqs.empty() || g.steps == 0) return result_of(Seq{}, eot, no_speech, g.opt.temperature);
        std::size_t best = 0;
        for (std::size_t i = 1; i < g.seqs.size(); ++i)
            if (rank_score(g.seqs[i], eot) > rank_score(g.seqs[best], eot)) best = i;
        return result_of(g.seqs[best], eot, no_speech, g.opt.temperature);
    };
    // The first temperature, in order, whose result is taken: settled once every one before it is
    // done and turned down.
    std::size_t judged = 0;  // the results before this one were turned down
    auto settled = [&]() -> std::optional<DecodeResult> {
        for (; judged < groups.size() && groups[judged].done; ++judged) {
            DecodeResult r = result(groups[judged]);
            if (judged + 1 == groups.size() || accept(r)) return r;
        }
        return std::nullopt;
    };

    std::vector<std::vector<Draw>> draws(groups.size());
    for (std::size_t gi = 0; gi < groups.size(); ++gi) draws[gi].resize(groups[gi].seqs.size());
    // Every sample starts from the initial tokens' distribution, filtered once for all of them.
    std::vector<float> first = s_->first;
    apply_filter(filter, first.data(), true);
    std::vector<float> out;  // the last step's logits, a row for each sample fed
    auto logits_of = [&](const Sampler& g, int b) {
        const int row = g.row[static_cast<std::size_t>(b)];
        return row < 0 ? first.data() : out.data() + static_cast<std::size_t>(row) * nv;
    };
    for (int step = 0;; ++step) {
        if (auto r = settled()) return *r;
        // Each open sample's distribution on its own thread; the draws stay in order.
        std::vector<std::pair<int, int>> open;  // (group, sample)
        for (int gi = 0; gi < static_cast<int>(groups.size()); ++gi) {
            const Sampler& g = groups[static_cast<std::size_t>(gi)];
            if (g.done) continue;
            for (int b = 0; b < static_cast<int>(g.seqs.size()); ++b) {
                const Seq& q = g.seqs[static_cast<std::size_t>(b)];
                if (q.tokens.empty() || q.tokens.back() != eot) open.emplace_back(gi, b);
            }
        }
        s_->pool.run(static_cast<int>(open.size()), [&](int k) {
            const auto [gi, b] = open[static_cast<std::size_t>(k)];
            const Sampler& g = groups[static_cast<std::size_t>(gi)];
            float* x = logits_of(g, b);
            if (step > 0) apply_filter(filter, x, false);
            Draw& d = draws[static_cast<std::size_t>(gi)][static_cast<std::size_t>(b)];
            d.lse = log_sum_exp(x, nv);
            float mx = NEG_INF;
            for (int i = 0; i < nv; ++i) mx = std::max(mx, x[i]);
            d.max = mx;
            double total = 0;
            d.ends.clear();
            for (int i = 0; i < nv; ++i) {
                total += std::exp(static_cast<double>(x[i] - mx) / g.opt.temperature);
                if ((i + 1) % DRAW_RUN == 0 || i + 1 == nv) d.ends.push_back(total);
            }
        });
        for (Sampler& g : groups) g.live.clear();
        for (const auto& [gi, b] : open) {
            Sampler& g = groups[static_cast<std::size_t>(gi)];
            Seq& q = g.seqs[static_cast<std::size_t>(b)];
            const float* x = logits_of(g, b);
            const Draw& d = draws[static_cast<std::size_t>(gi)][static_cast<std::size_t>(b)];
            const double u = std::uniform_real_distribution<double>(0.0, d.ends.back())(g.rng);
            // The first token whose running sum passes u.
            const std::size_t run = static_cast<std::size_t>(std::upper_bound(d.ends.begin(), d.ends.end(), u) - d.ends.begin());
            int t = nv;
            if (run < d.ends.size()) {
                double total = run == 0 ? 0.0 : d.ends[run - 1];
                for (t = static_cast<int>(run) * DRAW_RUN; t < nv - 1; ++t) {
                    total += std::exp(static_cast<double>(x[t] - d.max) / g.opt.temperature);
                    if (total > u) break;
                }
            }
            t = std::min(t, nv - 1);
            while (t > 0 && std::isinf(x[t])) --t;
            q.tokens.push_back(t);
            q.logprob += x[t] - d.lse;
            if (t != eot) g.live.push_back(b);
        }
        std::vector<Decoder::Row> rows;
        for (Sampler& g : groups) {
            if (g.done) continue;
            if (g.live.empty() || step == g.steps - 1) {
                g.done = true;
                continue;
            }
            for (int b : g.live) {
                const Seq& q = g.seqs[static_cast<std::size_t>(b)];
                g.row[static_cast<std::size_t>(b)] = static_cast<int>(rows.size());
                rows.push_back({q.slot, init_len + step, q.tokens.back()});
            }
        }
        if (rows.empty()) continue;
        std::vector<int> which(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) which[i] = static_cast<int>(i);
        std::vector<float>().swap(out);  // drawn from already: not held beside the next step's
        out = dec.forward(rows, which);
    }
}

DecodeResult WindowDecoder::decode(const DecodeOptions& opt) {
    if (opt.temperature > 0.0f) return decode_first({opt}, [](const DecodeResult&) { return true; });
    const Model& model = s_->model;
    const Filter& filter = s_->filter;
    Decoder& dec = s_->dec;
    const int eot = model.sp.eot, nv = model.hp.n_vocab;
    const int init_len = s_->init_len;
    const int steps = std::max(0, std::min(opt.max_tokens, s_->max_steps));
    const int width = std::max(1, opt.beam_size);
    if (width > dec.slots()) throw std::invalid_argument("more hypotheses than the window's decoder holds");
    const double no_speech = s_->no_speech;
    std::vector<float> logits = s_->first;
    std::vector<Decoder::Row> rows;

    if (steps == 0) return result_of(Seq{}, eot, no_speech, opt.temperature);

    std::vector<Seq> beams{Seq{{}, 0.0, 0}};
    std::vector<Seq> finished;
    for (int step = 0; step < steps; ++step) {
        struct Cand {
            double score;
            int beam;
            int token;
        };
        std::vector<Cand> cands;
        // Each beam's log-probabilities and best tokens on its own thread, gathered in beam order.
        std::vector<std::vector<std::pair<float, int>>> tops(beams.size());
        s_->pool.run(static_cast<int>(beams.size()), [&](int b) {
            float* x = logits.data() + static_cast<std::size_t>(b) * nv;
            apply_filter(filter, x, step == 0);
            thread_local std::vector<float> beam_lp;
            log_softmax(x, nv, beam_lp);
            tops[static_cast<std::size_t>(b)] = top_k(beam_lp, width + 1);
        });
        for (int b = 0; b < static_cast<int>(beams.size()); ++b)
            for (auto [v, t] : tops[static_cast<std::size_t>(b)]) cands.push_back({beams[static_cast<std::size_t>(b)].logprob + v, b, t});
        std::stable_sort(cands.begin(), cands.end(), [](const Cand& a, const Cand& c) { return a.score > c.score; });
        std::vector<Cand> next, done;
        for (const Cand& c : cands) {
            if (c.token == eot) {
                done.push_back(c);
            } else {
                next.push_back(c);
                if (static_cast<int>(next.size()) == width) break;
            }
        }
        for (const Cand& c : done) {
            if (static_cast<int>(finished.size()) >= width) break;
            Seq s = beams[static_cast<std::size_t>(c.beam)];
            s.tokens.push_back(eot);
            s.logprob = c.score;
            finished.push_back(std::move(s));
        }
        // The new beams take their source's cache slot when it is free, else a copy of it.
        std::vector<Seq> nb;
        std::vector<bool> claimed(static_cast<std::size_t>(width), false);
        std::vector<int> need_copy;
        for (const Cand& c : next) {
            Seq s = beams[static_cast<std::size_t>(c.beam)];
            s.tokens.push_back(c.token);
            s.logprob = c.score;
            if (!claimed[static_cast<std::size_t>(s.slot)]) {
                claimed[static_cast<std::size_t>(s.slot)] = true;
            } else {
                need_copy.push_back(static_cast<int>(nb.size()));
            }
            nb.push_back(std::move(s));
        }
        if (static_cast<int>(finished.size()) >= width) {
            beams = std::move(nb);
            break;
        }
        for (int i : need_copy) {
            int free_slot = static_cast<int>(std::find(claimed.begin(), claimed.end(), false) - claimed.begin());
            claimed[static_cast<std::size_t>(free_slot)] = true;
            dec.copy_slot(nb[static_cast<std::size_t>(i)].slot, free_slot, init_len + step);
            nb[static_cast<std::size_t>(i)].slot = free_slot;
        }
        beams = std::move(nb);
        if (step == steps - 1) break;
        rows.clear();
        std::vector<int> which;
        for (const Seq& s : beams) {
            which.push_back(static_cast<int>(rows.size()));
            rows.push_back({s.slot, init_len + step, s.tokens.back()});
        }
        logits = dec.forward(rows, which);
    }
    for (const Seq& s : beams) {
        if (static_cast<int>(finished.size()) >= width) break;
        finished.push_back(s);
    }
    std::size_t best = 0;
    for (std::size_t i = 1; i < finished.size(); ++i)
        if (rank_score(finished[i], eot) > rank_score(finished[best], eot)) best = i;
    return result_of(finished.empty() ? Seq{} : finished[best], eot, no_speech, 0.0f);
}

}  // namespace ambrel::whisper
