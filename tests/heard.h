#pragma once
// A loader context whose sink keeps what the loaders tell: warnings as they would reach standard
// output, failures as they would reach standard error.
#include <string>

#include "io/loadctx.h"

struct heard {
    loadctx ctx;
    std::string out, err;

    explicit heard(const std::string& root = "") {
        ctx.root = root;
        ctx.to = this;
        ctx.report = [](void* to, reportkind kind, const std::string& line) {
            heard& h = *static_cast<heard*>(to);
            (kind == report_warning ? h.out : h.err) += line;
        };
    }
    heard(const heard&) = delete;
    heard& operator=(const heard&) = delete;
    void clear() { out.clear(), err.clear(); }
};
