#include "sync/account_view.h"

namespace ambrel {

std::optional<Json> Answer::json() const {
    try {
        return Json::parse(body);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string answer_detail(const Answer& a) {
    if (a.content_type.find("json") != std::string::npos) {
        auto j = a.json();
        if (j && j->is_object() && j->contains("detail") && (*j)["detail"].is_string())
            return (*j)["detail"].get<std::string>();
    }
    return "server said " + std::to_string(a.status);
}

}  // namespace ambrel
