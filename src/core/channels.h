#pragma once

// Small synchronisation primitives for tasks on the Runtime:
//   AsyncQueue<T>   unbounded multi-producer queue; push() after close() is refused; pop() yields nullopt once
//                   closed and drained.
//   OneShot<T>      one value from a sender to one receiver; receive() yields an error text when the sender
//                   is dropped without sending.
//   SetOnceFlag     a flag set once; tasks wait for it, with or without a time limit (wait_for -> bool).
//   with_timeout    races an awaitable against a timer: nullopt when the time ran out (the awaitable is
//                   cancelled).
// See channels.cpp / the implementation for the exact interface.
