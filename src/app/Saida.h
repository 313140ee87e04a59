#pragma once
// The exit statuses of salvexa-nfe's key mode. Outcomes that mean what they
// mean for salvexa-dfe take its status (StatusDeSaida); these are the
// desktop program's own, far above salvexa-dfe's so both lists can grow.

// Ended before any result: the window closed, Esc, a signal, the password's
// dialog cancelled.
inline constexpr int kSaidaInterrompida = 20;
// The run's 30 seconds passed.
inline constexpr int kSaidaTempoEsgotado = 21;
// No display to show a window on: nothing consulted, no marker.
inline constexpr int kSaidaSemTela = 22;
