// The request road: how a root state runs one service call off the UI thread and applies its
// result.
//
//   self.request(cx,
//       [agent](const api::Client& client) { return api::model_picker(client, agent); },  // worker
//       [gen, agent](Corvane& self, Corvane::Cx& cx, api::Call<api::Picker> r) {         // UI thread
//         self.apply_model_picker(gen, agent, std::move(r), cx);
//       });
//
// Guarantees:
// - the UI thread never waits: the starter copies the client and schedules two tasks;
// - a pending request never keeps the root alive: the continuation holds a weak handle, and a
//   released root drops the result without a word;
// - the continuation checks nothing else; every apply step compares `session_generation` first,
//   then its own captured values, and only then looks at the result.
// A request cannot be cancelled and is never merged with another: two requests of one kind both
// reach their apply steps, in the order their results arrive.
//
// Threading: `call` runs on one worker of the background pool and must touch nothing but what it
// owns (its captures and the client copy, whose connection pool is shared and thread-safe).
#pragma once

#include <utility>

#include "corvane.h"

template <class Call, class Apply>
void Corvane::request(Cx& cx, Call&& call, Apply&& apply) {
  if (!client) return;
  cx.spawn([client = *client, call = std::forward<Call>(call)]() mutable { return call(client); })
      .then(cx.weak_entity(),
            [apply = std::forward<Apply>(apply)](Corvane& self, auto result, Cx& cx) mutable {
              apply(self, cx, std::move(result));
            })
      .detach();
}
