/*
 * Turns account operations and transcription into HTTPS calls and maps what comes back to
 * sentences or a Reply. Every call ends in send(), which checks the address, ties the token to its
 * issuer, sets the time-outs and throws NetError when no answer came. request() sits on top for
 * calls that need only an answer or nothing: it logs outages once and signs out when the server
 * refuses the token. login(), sign_out(), delete_account() and transcribe() call send() directly,
 * because they must tell the failures apart. A sign-in ends in after_sign_in(), where the pulls
 * run before the account is announced as ready.
 */
#include "server/cloud.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>

#include "core/health.h"
#include "core/json_read.h"
#include "core/log.h"
#include "core/text.h"
#include "server/contract.h"

namespace ambrel {

namespace {

// Seconds on a clock that a change of the system time doesn't move. Only the difference between
// two readings means something.
double steady_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Unreadable JSON comes back as a discarded value, not as an exception. A discarded value is not
// an object, so an is_object() test covers this case too.
Json parse_json(const std::string& body) {
    auto j = try_read_json(body);
    return j ? std::move(*j) : Json(Json::value_t::discarded);
}

bool loopback_host(const std::string& host) {
    if (host == "localhost" || host == "::1") return true;
    if (host.rfind("127.", 0) != 0) return false;
    return host.find_first_not_of("0123456789.") == std::string::npos;
}

// dump() would put quotes around a string, so strings are taken out directly. Null becomes "", and
// the number 12 becomes "12".
std::string text_of(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "";
    return v.dump();
}

// A flag the server may send as true/false or as a number; anything else is false.
bool flag_of(const Json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    return false;
}

std::string system_host_name() {
#ifdef _WIN32
    // getenv gives null for an unset variable, and a std::string must not be built from null.
    const char* n = std::getenv("COMPUTERNAME");
    return n ? n : "";
#else
    std::ifstream in("/proc/sys/kernel/hostname");
    std::string name;
    std::getline(in, name);
    return trim(name);
#endif
}

#ifdef _WIN32
constexpr const char* DEVICE_PREFIX = "Windows ";
#else
constexpr const char* DEVICE_PREFIX = "Linux ";
#endif

// Gives log(), which is called with varying arguments elsewhere, the one-text form that retry() is
// handed.
void log_line_fn(const std::string& s) {
    log(s);
}

}  // namespace

const std::vector<std::string>& LISTS() {
    static const std::vector<std::string> l = {"dictionary", "rules", "instructions"};
    return l;
}

std::string server_address_problem(const std::string& base) {
    std::string lower = lower_ascii(base);
    if (lower.rfind("https://", 0) == 0) return "";
    if (lower.rfind("http://", 0) != 0) return "the address " + cut(base, 80) + " is neither https nor http";
    std::string rest = lower.substr(7);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (rest.find('@') != std::string::npos) return "the address " + cut(base, 80) + " carries a user name";
    std::string host = rest;
    // An IPv6 address has colons of its own, so it is cut at its bracket: in "[::1]:8080" the ']'
    // is at 4, and three characters from 1 give "::1".
    if (!host.empty() && host.front() == '[')
        host = host.substr(1, host.find(']') == std::string::npos ? std::string::npos : host.find(']') - 1);
    else
        host = host.substr(0, host.find(':'));
    if (loopback_host(host)) return "";
    return "the address " + cut(base, 80) + " is plain http to another machine; only https is used there";
}

// The path is compared whole, so it must come without its query; send() passes it that way. The
// method matters only for the history, where a GET brings a page back and other methods get the
// ordinary limit.
std::size_t answer_cap(const std::string& method, const std::string& path) {
    if (path == contract::SETTINGS) return LISTS_ANSWER_MAX;
    if (path == contract::HISTORY && method == contract::GET) return HISTORY_ANSWER_MAX;
    return ANSWER_MAX;
}

// 60 s of audio gives 12 + 9 = 21 s. The limit of 30 s is reached at 120 s of audio, and a
// negative length counts as none.
double transcribe_wait(double secs) {
    return std::min(TRANSCRIBE_MAX, TRANSCRIBE_BASE + TRANSCRIBE_PER_SEC * std::max(0.0, secs));
}

Cloud::Cloud(Account& account, Settings& settings, NetTrust& trust, CloudHooks hooks)
    : account_(account), settings_(settings), trust_(trust), hooks_(std::move(hooks)) {
    // login() calls host_name without a test, so it must be set from here on. The other hooks may
    // stay empty and are tested before each call.
    if (!hooks_.host_name) hooks_.host_name = system_host_name;
}

// Read from the settings at each call, so a changed address counts from the next request on.
// Without trailing slashes a path can be appended, and a slash more or less doesn't make an
// address differ from the token's issuer.
std::string Cloud::server() const {
    std::string s = trim(settings_.get_string("server"));
    if (s.empty()) s = DEFAULT_SERVER;
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

std::string Cloud::host() const {
    std::string s = server();
    auto scheme = s.find("://");
    if (scheme == std::string::npos) return s;
    std::string rest = s.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
    if (!rest.empty() && rest.front() == '[') {
        auto close = rest.find(']');
        return close == std::string::npos ? rest : rest.substr(1, close - 1);
    }
    rest = rest.substr(0, rest.find(':'));
    return rest.empty() ? s : rest;
}

// One client for each value of `store`, made at first use. Entries are not removed while the Cloud
// lives, so the reference stays good after the lock is released. The lock covers the lookup only,
// not the request, and _last_use marks the moment a request starts.
HttpClient& Cloud::client(bool store) {
    std::lock_guard<std::mutex> g(_client_lock);
    auto& c = clients_[store];
    if (!c) c = std::make_unique<HttpClient>(trust_.verify_kw(store));
    _last_use = steady_now();
    return *c;
}

// An HTTP error status is an ordinary answer here, and nobody is signed out: that is left to the
// caller. With an empty `tok` the issuer check is skipped and no Authorization header is sent.
HttpAnswer Cloud::send(const std::string& method, const std::string& path, const std::string& tok,
                       double timeout, const RequestArgs& args) {
    std::string base = server();
    if (std::string why = server_address_problem(base); !why.empty())
        throw NetError(NetKind::other, {{"RefusedAddress", why}});
    if (!tok.empty()) {
        // A token goes only to the address that issued it.
        std::string issuer = account_.token_server();
        // A sign-in whose issuer is unknown is tied to the present address by its first request.
        // If `tok` is no longer the current token the binding fails, the issuer stays empty and
        // the request is refused.
        if (issuer.empty() && account_.bind_server(tok, base)) issuer = base;
        if (issuer.empty())
            throw NetError(NetKind::other, {{"RefusedAddress", "a token of an earlier sign-in is not sent"}});
        // The addresses are compared as exact text, so even another letter case counts as another
        // server.
        if (issuer != base)
            throw NetError(NetKind::other, {{"RefusedAddress", "the sign-in belongs to " + cut(issuer, 80) +
                                                                   "; it is not sent to " + cut(base, 80)}});
    }
    HttpRequest r;
    r.method = method;
    r.url = base + path;
    if (!args.query.empty()) r.url += "?" + url_query(args.query);
    if (!tok.empty()) r.headers.emplace_back(contract::AUTHORIZATION, std::string(contract::BEARER) + tok);
    // A JSON body wins when both kinds are given. It brings its own Content-Type, so callers must
    // not add one to args.headers.
    if (args.json) {
        r.headers.emplace_back(contract::CONTENT_TYPE, "application/json");
        r.body = args.json->dump();
        r.has_body = true;
    } else if (args.body) {
        r.body = *args.body;
        r.has_body = true;
    }
    for (auto& h : args.headers) r.headers.push_back(h);
    // Example: a transcription of 60 s connects within 3 s, allows gaps of 21 s and ends after 3 +
    // 2 * 21 = 45 s at the latest. A plain request with 10 s gets 10 + 20 = 30 s.
    r.connect_timeout = args.connect_timeout.value_or(timeout);
    r.read_timeout = timeout;
    // The gap time-out alone lets a server that sends a byte now and then hold a request for ever.
    r.total_timeout = r.connect_timeout + DEADLINE_FACTOR * timeout;
    r.max_answer = answer_cap(method, path);
    HttpAnswer a;
    try {
        // The lambda can run again with another `store`, so the request is held by reference and
        // must stay whole: moving it into the first try would leave nothing for the next.
        a = trust_.retry([&](bool store) { return client(store).send(r); }, log_line_fn);
    } catch (const NetError&) {
        throw;
    } catch (const std::exception& e) {
        // Callers such as login() and transcribe() catch only NetError around send(), so other
        // exceptions from the transfer are turned into one. A NetError passes unchanged, because
        // its kind decides the reply later.
        throw NetError(NetKind::other, {{"ConnectionError", e.what()}});
    }
    // Only logged here: the answer still goes back with its status, and transcribe() reads
    // too_large to name the reason.
    if (a.too_large) log(method + " " + path + ": the answer was larger than", r.max_answer, "bytes and was dropped");
    return a;
}

// Nothing comes back when there is no token or no answer arrived; any HTTP status, even one that
// signed the account out, is returned. A `tok` that is given but empty does not fall back to the
// account's token.
std::optional<HttpAnswer> Cloud::request(const std::string& method, const std::string& path, double timeout,
                                         std::optional<std::string> tok, const RequestArgs& args) {
    std::string token = tok ? *tok : account_.token();
    if (token.empty()) return std::nullopt;
    HttpAnswer a;
    const std::string what = method + " " + path;
    try {
        a = send(method, path, token, timeout, args);
    } catch (const NetError& e) {
        bool first = false;
        {
            std::lock_guard g(failing_lock_);
            // The first failure creates the count at 0 and reads it before adding, so only that
            // one is logged. After three failures the count is 3, the number the recovery line
            // reports.
            first = failing_[what]++ == 0;
        }
        if (first) log(what + " failed:", describe(e));
        note(SERVER_ENGINE, false, cut(e.what(), 100));
        return std::nullopt;
    }
    int failed = 0;
    {
        std::lock_guard g(failing_lock_);
        // Any answer ends the outage, an error status too, since only a NetError counts as
        // failing. The count is taken out under the lock and logged after it is released.
        if (auto it = failing_.find(what); it != failing_.end()) {
            failed = it->second;
            failing_.erase(it);
        }
    }
    if (failed > 0)
        log(what + " answered again after " + std::to_string(failed) + " failed tr" +
            (failed == 1 ? "y" : "ies"));
    // The token that was refused is handed over, so the sign-out concerns that sign-in and not one
    // that replaced it during the request.
    if (contract::signs_out(a.status)) account_.wipe(std::to_string(a.status) + " on " + path, token, true);
    return a;
}

// set_my_name() recognises the fallback by its opening "server said", so the two wordings must
// change together. The content type is searched for "json" because it may carry a charset as well.
std::string Cloud::_detail(const HttpAnswer& answer) {
    if (answer.content_type.find("json") != std::string::npos) {
        Json j = parse_json(answer.body);
        if (j.is_object()) {
            auto it = j.find(contract::DETAIL);
            if (it != j.end() && it->is_string()) return strip_controls(it->get<std::string>());
        }
    }
    return "server said " + std::to_string(answer.status);
}

// The log gets the technical facts and the caller gets a sentence for the user. Both are made from
// one reading of the proxy facts, so they agree.
std::string Cloud::_cant_reach(const std::string& what, const NetError& error) {
    ProxyFacts facts = trust_.proxy_facts(server());
    log(what + " failed:", describe(error), trust_.facts_line(facts));
    return trust_.reason(error, host(), facts);
}

// Best effort: failures are swallowed. The encoder is warmed first, so that happens even when
// nobody is signed in or the connection was used a moment ago.
void Cloud::warm() {
    if (hooks_.encoder_warm) {
        try {
            hooks_.encoder_warm();
        } catch (...) {
        }
    }
    {
        // This lock must be released before send(), because client() takes the same mutex and it
        // is not recursive. _last_use starts far in the past, so the first call is not held back.
        std::lock_guard<std::mutex> g(_client_lock);
        if (steady_now() - _last_use < WARM_QUIET_SECS) return;
    }
    if (!account_.signed_in()) return;
    try {
        // Sent without a token and with the answer ignored: the gain is a connection ready in the
        // pool.
        send(contract::GET, contract::WARM, "", WARM_TIMEOUT, {});
    } catch (...) {
    }
}

// The lock covers both the look and the creation, so two threads can't make two different ids. If
// saving fails, the new id is still returned.
std::string Cloud::device_id() {
    std::lock_guard<std::mutex> g(device_lock_);
    std::string id = settings_.get_string("device_id");
    if (!id.empty()) return id;
    std::random_device rd;
    std::uniform_int_distribution<int> hex(0, 15);
    for (int i = 0; i < 32; ++i) id += "0123456789abcdef"[hex(rd)];
    id[12] = '4';  // a version-4 UUID, written without dashes
    // Masking with 3 leaves 0 to 3, which picks one of the four digits a UUID allows at the start
    // of its fourth group.
    id[16] = "89ab"[hex(rd) & 3];
    settings_.set("device_id", id);
    try {
        settings_.save();
    } catch (const std::exception& e) {
        log("settings save failed:", describe_exception(e));
    }
    return id;
}

// Returns "" on success and otherwise a sentence to show. The email is trimmed and lowered, but
// the password is sent exactly as typed.
std::string Cloud::login(const std::string& email, const std::string& password, double timeout) {
    // send() would refuse such an address too, but only as a NetError; checking first gives the
    // user a sentence about the address itself.
    if (std::string why = server_address_problem(server()); !why.empty()) {
        log("sign-in failed:", why);
        return "This server address can't be used: Ambrel talks to a server over https only (plain http only "
               "on this computer).";
    }
    Json body = Json::object();
    body["email"] = lower_ascii(trim(email));
    body["password"] = password;
    body["device"] = std::string(DEVICE_PREFIX) + cut(hooks_.host_name(), DEVICE_NAME_MAX);
    body["device_id"] = device_id();
    HttpAnswer a;
    try {
        RequestArgs args;
        args.json = std::move(body);
        a = send(contract::POST, contract::LOGIN, "", timeout, args);
    } catch (const NetError& e) {
        return _cant_reach("sign-in", e);
    }
    // For these statuses the server's own explanation is shown; for others only the number.
    if (a.status == 400 || a.status == 401 || a.status == 403 || a.status == 429) return _detail(a);
    if (a.status != contract::OK)
        return "The server said " + std::to_string(a.status) + ". Try again in a minute.";
    // SaveError is itself a std::exception, so its handler must stay first, or a full disk would
    // be reported as an answer not understood.
    try {
        Json reply = parse_json(a.body);
        if (reply.is_discarded()) throw std::invalid_argument("the answer is not JSON");
        account_.signed_in_as(reply, server());
    } catch (const SaveError& e) {
        log("sign-in could not be saved:", e.what());
        // The server's token is kept nowhere: let the server forget it too.
        try {
            Json reply = parse_json(a.body);
            send(contract::POST, contract::LOGOUT, trim(reply.value("token", "")), LOGOUT_TIMEOUT, {});
        } catch (...) {
        }
        return "Couldn't keep the sign-in on this PC: " + std::string(e.what()) + ". Free some disk space and try again.";
    } catch (const std::exception& e) {
        log("sign-in answer not understood:", describe_exception(e));
        return "The server's answer was not understood.";
    }
    after_sign_in();
    return "";
}

// Lists and history are pulled before the announcement, so that ready listeners find them in
// place. Each pull has its own try: a failed one is logged and stops neither the next step nor the
// sign-in.
void Cloud::after_sign_in() {
    if (hooks_.pull_settings) {
        try {
            hooks_.pull_settings();
        } catch (const std::exception& e) {
            log("settings pull failed:", describe(e));
        }
    }
    if (hooks_.pull_history) {
        try {
            hooks_.pull_history();
        } catch (const std::exception& e) {
            log("history pull failed:", describe(e));
        }
    }
    account_.announce_ready();
}

// True means the server gave a readable account answer, not that an account number was new. The
// token is read once and used for both steps, so the number can't be credited to a later sign-in.
bool Cloud::resolve_account() {
    std::string tok = account_.token();
    auto a = request(contract::GET, contract::ME, ME_TIMEOUT, tok);
    if (!a || a->status != contract::OK) return false;
    Json body = parse_json(a->body);
    if (!body.is_object()) return false;
    if (account_.learned_uid(tok, body)) after_sign_in();
    return true;
}

bool Cloud::end_foreign_sign_in() {
    std::string tok = account_.token();
    std::string issuer = account_.token_server();
    std::string now = server();
    // An unknown issuer is not foreign: send() ties such a sign-in to the present address at its
    // next request.
    if (tok.empty() || issuer.empty() || issuer == now) return false;
    if (!account_.wipe("the server address changed", tok)) return false;
    log("signed out here: the sign-in belongs to " + cut(issuer, 80) + ", the server is now " + cut(now, 80));
    return true;
}

// The order matters: the upload and the logout still need the sign-in, as send() refuses a token
// whose issuer is gone. The wipe comes last and happens whether or not the server could be told.
Cloud::SignOut Cloud::sign_out() {
    SignOut out;
    std::string tok = account_.token();
    if (hooks_.upload_pending) {
        try {
            hooks_.upload_pending(UPLOAD_BEFORE_SIGNOUT);
        } catch (const std::exception& e) {
            log("history upload before sign-out failed:", describe(e));
        }
    }
    if (!tok.empty()) {
        try {
            HttpAnswer a = send(contract::POST, contract::LOGOUT, tok, LOGOUT_TIMEOUT, {});
            // A status that signs out also counts as told: the server no longer accepts the token,
            // which is what the logout was for.
            out.told_server = a.status == contract::OK || contract::signs_out(a.status);
            if (!out.told_server) out.why = "the server said " + std::to_string(a.status);
        } catch (const NetError& e) {
            out.why = "the server could not be reached (" + cut(e.what(), 80) + ")";
        }
        if (!out.told_server) log("sign-out not told to the server:", out.why);
    }
    account_.wipe("from Settings", tok.empty() ? std::nullopt : std::optional<std::string>(tok));
    // Read after the wipe, which sets this number.
    out.kept = account_.kept_at_last_wipe();
    return out;
}

std::string Cloud::delete_account(const std::string& password, double timeout) {
    std::string tok = account_.token();
    if (tok.empty()) return "Sign in first.";
    HttpAnswer a;
    try {
        RequestArgs args;
        args.json = Json{{"password", password}};
        // Not through request(), which would take a 401 as the end of the sign-in. Here 401 means
        // a wrong password, and the user stays signed in.
        a = send(contract::POST, contract::ACCOUNT_DELETE, tok, timeout, args);
    } catch (const NetError& e) {
        return _cant_reach("account delete", e);
    }
    switch (a.status) {
        case 200:
            account_.wipe("account deleted", tok, false, /*keep_unsent=*/false);
            return "";
        case 401:
            return "Wrong password.";
        case 403:
            account_.wipe("403 on /v1/account/delete", tok, true);
            return _detail(a);
        case 429:
            return _detail(a);
        default:
            return "The server said " + std::to_string(a.status) + ". Try again in a minute.";
    }
}

std::optional<std::string> Cloud::my_name() {
    auto a = request(contract::GET, contract::ME, NAME_TIMEOUT);
    if (!a || a->status != contract::OK) return std::nullopt;
    Json body = parse_json(a->body);
    if (!body.is_object()) return std::nullopt;
    auto it = body.find("name");
    // An empty text means the account has no name; nothing at all means the name could not be
    // found out.
    if (it == body.end() || it->is_null()) return std::string();
    return text_of(*it);
}

// Exactly one of the pair is set: first the name as the server answered it, second the sentence to
// show on failure.
std::pair<std::optional<std::string>, std::optional<std::string>> Cloud::set_my_name(
    const std::string& name) {
    RequestArgs args;
    args.json = Json{{"name", name}};
    auto a = request(contract::POST, contract::ME_NAME, NAME_TIMEOUT, std::nullopt, args);
    if (!a) return {std::nullopt, NAME_FAILED};
    if (a->status == 400) {
        std::string d = _detail(*a);
        // This opening marks the fallback of _detail(): the server gave no explanation, so the
        // general sentence is shown instead of a bare status.
        if (d.rfind("server said", 0) == 0) return {std::nullopt, NAME_FAILED};
        return {std::nullopt, d};
    }
    if (a->status != contract::OK) return {std::nullopt, NAME_FAILED};
    Json body = parse_json(a->body);
    if (!body.is_object() || !body.contains("name") || body["name"].is_null())
        return {std::nullopt, NAME_FAILED};
    return {text_of(body["name"]), std::nullopt};
}

// Each expected outcome, network failures included, becomes a Reply. send() is used because
// request() would hide the kind of NetError, which separates a slow server from no connection.
Reply Cloud::transcribe(const std::string& data, const std::string& ctype, bool ai, double secs,
                        std::optional<double> timeout, std::optional<std::string> tok,
                        const std::string& screen) {
    std::string token = tok ? *tok : account_.token();
    if (token.empty()) return Reply{reply_status::SIGNED_OUT, "", false, "", ""};
    double wait = timeout ? *timeout : transcribe_wait(secs);
    RequestArgs args;
    args.query = {{"ai", ai ? "1" : "0"}};
    args.body = data;
    args.headers.emplace_back(contract::CONTENT_TYPE, ctype);
    // Screen words travel only in a header: addresses end up in the server's log.
    if (!screen.empty()) args.headers.emplace_back(contract::SCREEN_WORDS, screen);
    // Much shorter than the wait for the answer, so being offline shows within seconds.
    args.connect_timeout = TRANSCRIBE_CONNECT;

    auto start = std::chrono::steady_clock::now();
    HttpAnswer a;
    try {
        a = send(contract::POST, contract::TRANSCRIBE, token, wait, args);
    } catch (const NetError& e) {
        // The connection was made but the answer didn't come in time, so this is the server's
        // failure; other kinds count as offline.
        if (e.kind() == NetKind::read_timeout) {
            std::string d = "no answer in " + std::to_string(static_cast<long>(std::lround(wait))) + "s";
            note(SERVER_ENGINE, false, d);
            return Reply{reply_status::SERVER_ERROR, "", false, d, ""};
        }
        std::string d = cut(e.what(), 100);
        note(SERVER_ENGINE, false, d);
        return Reply{reply_status::OFFLINE, "", false, d.empty() ? net_kind_name(e.kind()) : d, ""};
    }
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    if (a.status == contract::OK) {
        Json body = parse_json(a.body);
        std::string why;
        // The size is tested first, because a dropped answer would otherwise be reported as bad
        // JSON. A null text passes and gives an empty transcription.
        if (a.too_large)
            why = "larger than " + std::to_string(ANSWER_MAX) + " bytes";
        else if (body.is_discarded())
            why = "not JSON";
        else if (!body.is_object() || !body.contains("text"))
            why = "no text";
        else if (!body["text"].is_string() && !body["text"].is_null())
            why = "text is not text";
        if (!why.empty()) {
            note(SERVER_ENGINE, false, "broken answer");
            return Reply{reply_status::SERVER_ERROR, "", false,
                         "broken answer, " + std::to_string(a.body.size()) + " bytes, " + why, ""};
        }
        std::string text = trim(text_of(body["text"]));
        bool cleaned = flag_of(body, "cleaned");
        // Example: engine "x" and ms 900 after 1.4 s give "x via server 1.4s [server 900 ms]"; a
        // cleaned text adds the model and its time before the bracket. The first time is measured
        // here and the second comes from the server.
        std::string note_text = text_of(body.value("engine", Json())) + " via server " +
                                strf("%.1f", elapsed) + "s [server " + text_of(body.value("ms", Json())) +
                                " ms";
        if (cleaned)
            note_text += ", " + text_of(body.value("model", Json())) + " " +
                         text_of(body.value("ai_ms", Json())) + " ms";
        note_text += "]";
        note(SERVER_ENGINE, true, strf("%.1fs", elapsed));
        if (cleaned && body.contains("raw")) log("heard: \"" + strip_controls(text_of(body["raw"])) + "\"");
        return Reply{reply_status::OK, text, flag_of(body, "cancelled"), "", note_text};
    }

    std::string d = _detail(a);
    // Tested before the failure is noted, so a refused sign-in doesn't mark the server engine as
    // failing.
    if (contract::signs_out(a.status)) {
        account_.wipe(std::to_string(a.status) + " on " + contract::TRANSCRIBE, token, true);
        return Reply{reply_status::SIGNED_OUT, "", false, d, ""};
    }
    note(SERVER_ENGINE, false, std::to_string(a.status) + " " + cut(d, 80));
    if (a.status == contract::TOO_MANY) return Reply{reply_status::LIMIT, "", false, d, ""};
    // A bad request is reported as too long, just like a body the server finds too large.
    if (a.status == contract::BAD_REQUEST || a.status == contract::TOO_LARGE)
        return Reply{reply_status::TOO_LONG, "", false, d, ""};
    if (a.status >= contract::SERVER_ERROR_MIN)
        return Reply{reply_status::SERVER_ERROR, "", false, "server " + std::to_string(a.status), ""};
    return Reply{reply_status::ERROR, "", false, std::to_string(a.status) + " " + cut(d, 80), ""};
}

}  // namespace ambrel
