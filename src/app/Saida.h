#pragma once
// The exit statuses of salvexa-nfe's key mode. Outcomes that mean what they
// mean for salvexa-dfe take its status (StatusDeSaida); these are the
// desktop program's own, well above salvexa-dfe's (which grows) so the two never meet.

// Ended before any result: the window closed, Esc, a signal, the password's
// dialog cancelled.
inline constexpr int kSaidaInterrompida = 40;
// The run's 30 seconds passed.
inline constexpr int kSaidaTempoEsgotado = 41;
// No display to show a window on: nothing consulted, no marker.
inline constexpr int kSaidaSemTela = 42;
