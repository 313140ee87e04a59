// salvexa-dfe: the original, signed XML of NF-e by access key from the
// national distribution service, with the company's certificate: an A1 file
// or an A3 on a token or smart card.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dfe/Certificado.h"
#include "dfe/Configuracao.h"
#include "dfe/Consulta.h"
#include "dfe/Desfecho.h"
#include "danfe/Danfe.h"
#include "dfe/ErroPadrao.h"
#include "dfe/Guarda.h"
#include "dfe/Segredos.h"
#include "dfe/Sincronizacao.h"
#include "dfe/Token.h"
#include "dfe/Transporte.h"
#include "index/Indice.h"
#include "util/ChaveAcesso.h"
#include "util/TextoSeguro.h"
#include "util/Win1252.h"

namespace {

// Fetches the signed original XML of NF-e by access key from the national distribution service,
// using the company's certificate. It can also synchronise every document addressed to the
// company, list the output directory's index, or list the certificates on tokens. main parses the
// options and returns early for help, version and --listar. It then reads the environment
// configuration, opens the certificate (a token with its PIN, or a PKCS#12 file with its password)
// and builds a Postar that sends SOAP with that certificate. From there either
// ExecutarSincronizacao drives Sincronizar through callbacks, or each key goes to ConsultarChave
// in order, and every result is folded into the exit status with std::max.
constexpr std::string_view kAjuda = R"(Uso: salvexa-dfe [opções] CHAVE...
     salvexa-dfe [opções] @ARQUIVO     (uma chave por linha)
     salvexa-dfe [opções] -            (as chaves da entrada padrão)
     salvexa-dfe --sincronizar [--ciencia] [opções]
     salvexa-dfe --listar [--sem-original | --canceladas] [--csv] [-o PASTA]
     salvexa-dfe --listar-certificados

Obtém o XML original, assinado, de cada NF-e cuja chave de acesso é dada, no
serviço de distribuição do Ambiente Nacional (NFeDistribuicaoDFe), com o
certificado digital ICP-Brasil da empresa, e o grava como
"<chave>-nfe.xml", byte a byte como o serviço o enviou, uma vez provado que é o
original autorizado do emitente:
  - é um nfeProc com uma NFe e o seu protocolo (protNFe) e nada mais ao lado
    deles, da chave pedida;
  - o resumo e o valor da assinatura conferem com o certificado que ele traz;
  - esse certificado é o do emitente: a raiz do CNPJ dele (ou o CPF de um
    e-CPF) é a que a chave de acesso indica;
  - ele chega a uma raiz da ICP-Brasil (as raízes e ACs que vêm com o
    programa) ou a uma raiz de SALVEXA_CA, conferido no momento do
    recebimento do protocolo (dhRecbto), então documentos antigos de
    certificados já vencidos continuam válidos; uma AC que o programa não
    tem é buscada uma vez no endereço que o certificado indica (http simples,
    64 KiB, 10 s), aceita só quando chega àquelas raízes, e guardada na pasta
    de estado;
  - o digVal do protocolo é igual ao DigestValue assinado, e o cStat dele diz
    autorizado (100, 150 ou 120).
Listas de revogação não são consultadas.

O certificado é um A1 (arquivo PKCS#12, .pfx ou .p12) ou um A3 num token ou
cartão, indicado por uma URI PKCS#11 (pkcs11:token=...;object=..., como
--listar-certificados a mostra): a chave privada nunca sai do token, e o PIN
é pedido uma vez por execução e nunca tentado duas vezes.

A chave pode vir como se copia do DANFE ou de uma planilha: espaços, pontos,
hífens, barras e quebras de linha são ignorados, assim como um "NFe" no
início, e letras minúsculas valem como maiúsculas (o CNPJ alfanumérico põe
letras nas posições 7 a 18). Num arquivo ou na entrada padrão, linhas em
branco e linhas que começam com "#" são ignoradas.

O CNPJ (ou o CPF de um e-CPF) do certificado é quem consulta; o serviço
entrega o XML às partes da nota (destinatário, transportador, autorizados
nela). Enquanto o destinatário não se manifesta, o serviço entrega só o
resumo. --ciencia é o consentimento para registrar, em nome da empresa, a
ciência da operação (evento 210210), aceita até 10 dias após a autorização
da NF-e; depois o XML é pedido de novo. Passados esses 10 dias, só uma
manifestação conclusiva libera o XML, até 90 dias após a autorização:
--confirmar-operacao é o consentimento para registrar a confirmação da
operação (evento 210200), que declara que as mercadorias ou serviços foram
recebidos conforme a nota. --ciencia nunca implica a confirmação. Cada evento
é enviado uma vez por chave.

As chaves são consultadas uma após a outra. A saída padrão recebe uma linha
por arquivo gravado (o caminho), a saída de erro uma linha por chave que
falhou, "salvexa-dfe: CHAVE: motivo", na ordem dada; texto vindo do serviço ou
de um certificado é escapado ali: caracteres de controle (C0, DEL e C1) como
\xHH ou \u00HH, a barra invertida como \\. Uma chave cujo arquivo
já está na pasta de saída não é consultada de novo (gastaria uma das 20
consultas da hora): o caminho vai para a saída padrão e a saída de erro diz
que já estava salvo; --de-novo consulta mesmo assim.

Controle de uso: o serviço bloqueia um CNPJ por uma hora depois de mais de 20
consultas numa hora, e cada pedido durante o bloqueio reinicia a hora. Por
isso são enviadas no máximo 20 consultas em 60 minutos por CNPJ/CPF, e
nenhuma até uma hora depois do último pedido quando o serviço responde
"consumo indevido" (656); uma consulta retida não é enviada e diz quando as
consultas podem voltar. A contagem fica em $XDG_STATE_HOME/salvexa/ (padrão
~/.local/state/salvexa/, a pasta pessoal lida do cadastro de usuários quando
HOME não está definida), compartilhada por execuções simultâneas. Um estado
que não pode ser lido, entendido ou confiado (não é um arquivo comum, é de
outro usuário, outros podem alterá-lo, tem uma linha desconhecida) ou cuja
trava outra execução segura por mais de 10 segundos não deixa enviar nada
(status 13).

--sincronizar obtém todos os documentos destinados à empresa, na ordem da
distribuição (NSU): originais, resumos de notas ainda sem ciência e eventos
(cancelamentos entre eles), até 50 por pedido, de onde a última sincronização
do CNPJ/CPF parou, até o serviço não ter mais; depois, nenhum pedido por uma
hora (o serviço bloqueia quem pede antes). Cada documento é gravado byte a
byte na PASTA e levado ao disco antes de a sequência passar dele, então uma
execução interrompida a qualquer momento não perde nada: a próxima repete o
último pedido. Nomes:
  <chave>-nfe.xml                           o original (conferido como por chave)
  <chave>-nfe-invalida.xml                  um original que não passou na conferência
  <chave>-resumo.xml                        o resumo de uma NF-e
  <chave>-evento-<tpEvento>-<nn>.xml        um evento (110111: cancelamento)
  <chave>-resumo-evento-<tpEvento>-<nn>.xml o resumo de um evento
  nsu-<NSU>-desconhecido.xml                um documento de outro tipo
A saída padrão recebe o caminho de cada documento gravado e uma última linha
com as contagens; num terminal, a saída de erro mostra o andamento. Com
--ciencia, a ciência é registrada para cada resumo ainda dentro dos seus 10
dias (um só consentimento para a execução; os originais vêm numa próxima
sincronização); os que passaram disso são listados como precisando de uma
manifestação conclusiva, e nada é enviado para eles.

--listar mostra o índice da PASTA (salvexa-indice.sqlite, refeito a partir
dos arquivos quando falta ou está danificado): uma linha por NF-e com
emitente, data, valor, situação (só o resumo, original, cancelada, denegada)
e se a ciência foi enviada. Não precisa de certificado.

Opções:
  -o, --output-dir PASTA  grava os arquivos XML em PASTA (padrão: a pasta atual)
      --sincronizar       obtém todos os documentos destinados à empresa (veja acima)
      --listar            mostra o índice da PASTA
      --sem-original      com --listar: só as NF-e ainda sem o original
      --canceladas        com --listar: só as NF-e canceladas
      --csv               com --listar: CSV para planilha (';', vírgula decimal)
      --cert ARQUIVO|URI  o certificado: um arquivo PKCS#12 (.pfx ou .p12) ou a
                          URI pkcs11: de um token (padrão: $SALVEXA_CERT)
      --ciencia           consente em registrar a ciência da operação (210210)
                          quando o serviço entrega só o resumo
      --confirmar-operacao  consente em registrar a confirmação da operação
                          (210200) quando o prazo da ciência já passou
      --de-novo           consulta também as chaves já salvas na pasta de saída
      --homologacao       usa o ambiente de homologação (testes) dos serviços
      --danfe             grava também o DANFE, "<chave>-danfe.pdf", ao lado de
                          cada XML gravado (veja salvexa-danfe); com
                          --sincronizar, depois que os documentos da execução
                          chegaram, ao lado de cada original recebido e de cada
                          original daqui cujo cancelamento chegou
      --listar-certificados  lista os certificados com CNPJ/CPF nos tokens e
                          cartões que o módulo PKCS#11 alcança, um por linha:
                          URI, CNPJ ou CPF, o número, válido de, válido até
                          (AAAA-MM-DD) e o titular, separados por tabulação
  -h, --help              mostra esta ajuda e termina
      --version           mostra a versão e termina

Ambiente:
  SALVEXA_CERT           o arquivo ou a URI do certificado, quando --cert não é dado
  SALVEXA_CERT_PASSWORD  a senha do arquivo; senão ela é pedida no terminal (sem
                         eco). Nunca é lida da linha de comando, e é
                         retirada do ambiente depois de lida.
  SALVEXA_CERT_PIN       o PIN do token; senão ele é pedido no terminal (sem
                         eco). Nunca é lido da linha de comando, e é
                         retirado do ambiente depois de lido.
  SALVEXA_PKCS11_MODULE  o módulo PKCS#11 do token ou cartão (padrão:
                         p11-kit-proxy.so, que alcança todo módulo configurado
                         na máquina; o do OpenSC é opensc-pkcs11.so)
  SALVEXA_DFE_URL        o endereço do serviço de distribuição (padrão: produção,
                         https://www1.nfe.fazenda.gov.br/NFeDistribuicaoDFe/NFeDistribuicaoDFe.asmx)
  SALVEXA_EVENTO_URL     o endereço do serviço de eventos (padrão: produção,
                         https://www.nfe.fazenda.gov.br/NFeRecepcaoEvento4/NFeRecepcaoEvento4.asmx)
  SALVEXA_CA             um arquivo PEM de outras autoridades raiz confiáveis,
                         somadas às do sistema e às que vêm com o programa
  XDG_STATE_HOME         onde fica o controle de uso
  https_proxy, no_proxy  o proxy, como a libcurl os lê

Status de saída (com várias chaves: o maior deles):
  0   o arquivo XML foi gravado, ou já estava na pasta de saída
  1   só o resumo foi entregue: o destinatário ainda não se manifestou
      (veja --ciencia)
  2   erro de uso: opção inválida, nenhuma chave, nenhum certificado, nenhuma
      senha ou PIN e nenhum terminal para pedi-los, SALVEXA_CA ilegível, arquivo de
      chaves ilegível, um endereço que não é https:// (nada é enviado)
  3   o certificado não pode ser usado: arquivo ilegível, senha errada, sem
      certificado ou chave privada, vencido, sem CNPJ/CPF; o token ausente,
      sem aquele certificado, PIN errado, PIN bloqueado, módulo não carregado
      (com --listar-certificados: nenhum certificado achado, módulo não
      carregado)
  4   o texto não é uma chave de acesso (formato ou dígito verificador):
      nada é enviado
  5   o serviço não tem XML a entregar: nada encontrado (137), antigo demais
      (632) ou autorizado há mais de 90 dias sem manifestação, sem permissão
      para este CNPJ/CPF (640), indisponível (641), cancelado ou denegado
      (653/654), CNPJ de outra empresa (593)
  6   retido pelo controle de uso (nada enviado), ou o serviço bloqueou o
      CNPJ/CPF por consumo indevido (656)
  7   o serviço recusou a consulta com outro status
  8   o documento recebido não é válido: outra chave, a assinatura não
      confere, o digVal do protocolo difere, elementos além da nota assinada
      e do seu protocolo, docZip corrompido ou grande demais
  9   erro de comunicação: conexão, TLS (servidor não confiável, certificado
      recusado), tempo esgotado, status HTTP, resposta que não é do serviço
  10  o arquivo não pôde ser gravado (com --danfe: o XML foi gravado, o DANFE
      dele não pôde ser); uma pasta de saída que não existe, não pode ser
      escrita ou tem menos de 16 MiB livres é percebida antes de qualquer
      consulta
  11  a manifestação foi registrada, mas o serviço ainda não liberou o XML:
      tente de novo depois do horário dado
  12  o evento foi recusado pelo serviço (fora do prazo 596, NF-e cancelada
      650, manifestação conclusiva já registrada 655, ...)
  13  o controle de uso não pôde ser mantido ou não é confiável (arquivo
      ilegível, de outro usuário, alterável por outros, com linha
      desconhecida, ou trava presa por outra execução por mais de 10
      segundos): nada foi enviado
  14  o protocolo não autoriza a nota (denegada, rejeitada, ...)
  15  quem assinou não está provado: outro CNPJ que não o do emitente, uma
      cadeia que termina numa raiz não confiável, um certificado não válido
      no momento do recebimento: tomado como falsificação
  16  a cadeia de quem assinou não é conhecida do programa (uma AC que ele
      não tem e não conseguiu buscar): não é prova de falsificação, mas não
      é gravado como o original
  17  --sincronizar: o serviço disse "não há mais" há menos de uma hora;
      nada foi pedido (a mensagem diz depois de que horário sincronizar)
  18  --sincronizar: outra sincronização do CNPJ/CPF está em andamento; nada
      foi pedido
  19  a resposta não é sobre o que foi pedido: resumo de outra chave, outro
      ambiente, resposta de evento de outra chave ou tipo (nada gravado,
      nenhum evento enviado)
  20  só o resumo, e o prazo da ciência (10 dias) já passou: só a confirmação
      da operação (--confirmar-operacao) libera o XML
  Com --sincronizar, um original que não passa na conferência termina a
  execução com o status dela (8, ou 14 a 16); ele fica como
  <chave>-nfe-invalida.xml e os outros documentos são gravados do mesmo jeito.
)";

// The only exit code fixed in this file. All the others come from StatusDeSaida applied to a
// Desfecho.
constexpr int kUso = 2;

// The parsed command line. diretorio starts as the current directory, and certificado stays empty
// until --cert or the environment fills it.
struct Argumentos {
  std::vector<std::string> chaves;
  std::string diretorio = ".";
  std::string certificado;
  bool ciencia = false, confirmarOperacao = false, deNovo = false, homologacao = false, ajuda = false, versao = false,
       danfe = false;
  bool listarCertificados = false;
  bool sincronizar = false, listar = false, semOriginal = false, canceladas = false, csv = false;
};

// Prints the message and the hint in Portuguese, then returns the usage code so LerArgumentos can
// hand it straight back.
int ErroDeUso(const std::string& mensagem) {
  std::cerr << "salvexa-dfe: " << mensagem << "\nUse 'salvexa-dfe --help' para ver as opções.\n";
  return kUso;
}

// The keys of a list as a spreadsheet exports them: one a line, blank lines
// and "#" comments skipped.
void LerListaDeChaves(std::istream& entrada, std::vector<std::string>& chaves) {
  std::string linha;
  while (std::getline(entrada, linha)) {
    // A line that is empty, holds only blanks or has '#' as its first non-blank character is
    // skipped. Every other line is kept exactly as written, blanks included, for the later
    // normalisation of the key.
    const std::size_t inicio = linha.find_first_not_of(" \t\r");
    if (inicio == std::string::npos || linha[inicio] == '#') continue;
    chaves.push_back(linha);
  }
}

// Returns a status only when main must stop because of a usage error. nullopt means go on with
// args filled in. Keys come from plain arguments, from "@file" lists and from "-" for standard
// input, and are read in the order they appear. The consistency checks after the loop are skipped
// entirely for help and version.
std::optional<int> LerArgumentos(int argc, char** argv, Argumentos& args) {
  bool soChaves = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const bool opcao = !soChaves && a.size() > 1 && a[0] == '-';
    // A lone "-" is never an option, because opcao needs more than one character. Even after "--"
    // it still reads standard input, and "@x" still reads a list.
    if (!opcao && a == "-") {
      LerListaDeChaves(std::cin, args.chaves);
    } else if (!opcao && a.size() > 1 && a[0] == '@') {
      // Everything after '@' is the path. "@" alone is taken as a key, since this branch needs
      // more than one character.
      std::ifstream lista{std::string(a.substr(1))};
      if (!lista) return ErroDeUso("não foi possível ler a lista de chaves " + EscaparControles(a.substr(1)));
      LerListaDeChaves(lista, args.chaves);
      // bad() catches a read error in the middle of the file. The fail and eof flags that getline
      // sets at the end are the normal way the loop stops.
      if (lista.bad()) return ErroDeUso("erro ao ler a lista de chaves " + EscaparControles(a.substr(1)));
    } else if (!opcao) {
      args.chaves.emplace_back(a);
    } else if (a == "--") {
      soChaves = true;
    } else if (a == "-h" || a == "--help") {
      args.ajuda = true;
    } else if (a == "--version") {
      args.versao = true;
    } else if (a == "--ciencia") {
      args.ciencia = true;
    } else if (a == "--confirmar-operacao") {
      args.confirmarOperacao = true;
    } else if (a == "--de-novo") {
      args.deNovo = true;
    } else if (a == "--homologacao") {
      args.homologacao = true;
    } else if (a == "--listar-certificados") {
      args.listarCertificados = true;
    } else if (a == "--danfe") {
      args.danfe = true;
    } else if (a == "--sincronizar") {
      args.sincronizar = true;
    } else if (a == "--listar") {
      args.listar = true;
    } else if (a == "--sem-original") {
      args.semOriginal = true;
    } else if (a == "--canceladas") {
      args.canceladas = true;
    } else if (a == "--csv") {
      args.csv = true;
    } else if (a == "-o" || a == "--output-dir" || a == "--cert") {
      // -o, --output-dir and --cert share the take-the-next-value path. The ternary picks the
      // field that receives the next argument.
      if (i + 1 >= argc) return ErroDeUso("a opção " + std::string(a) + " precisa de um valor");
      (a == "--cert" ? args.certificado : args.diretorio) = argv[++i];
    } else if (a.starts_with("--output-dir=")) {
      // 13 is the length of "--output-dir=". An empty rest is rejected by the check at the end.
      args.diretorio = std::string(a.substr(13));
    } else if (a.starts_with("--cert=")) {
      // 7 is the length of "--cert=".
      args.certificado = std::string(a.substr(7));
    } else if (a.starts_with("--senha") || a.starts_with("--password")) {
      // Checked before the unknown-option branch. That branch echoes the argument on standard
      // error, so a password given here would otherwise be printed.
      return ErroDeUso(
          "a senha nunca é lida da linha de comando: defina SALVEXA_CERT_PASSWORD ou digite-a quando for pedida");
    } else if (a.starts_with("--pin")) {
      return ErroDeUso("o PIN nunca é lido da linha de comando: defina SALVEXA_CERT_PIN ou digite-o quando for pedido");
    } else {
      return ErroDeUso("opção desconhecida " + EscaparControles(a));
    }
  }
  // Help and version win over every combination check, even over conflicting options.
  if (args.ajuda || args.versao) return std::nullopt;
  // --listar-certificados must stand alone: no keys, no sync and no listing.
  if (args.listarCertificados) {
    if (!args.chaves.empty() || args.sincronizar || args.listar)
      return ErroDeUso("--listar-certificados é uma execução à parte: sem chave, sem outra listagem");
    return std::nullopt;
  }
  if (args.sincronizar && args.listar) return ErroDeUso("--sincronizar e --listar são execuções separadas");
  if ((args.sincronizar || args.listar) && !args.chaves.empty())
    return ErroDeUso("nenhuma chave de acesso com --sincronizar ou --listar");
  if ((args.semOriginal || args.canceladas || args.csv) && !args.listar)
    return ErroDeUso("--sem-original, --canceladas e --csv vão com --listar");
  if (args.semOriginal && args.canceladas) return ErroDeUso("--sem-original ou --canceladas, não os dois");
  // Keys are required only in the by-key mode.
  if (args.chaves.empty() && !args.sincronizar && !args.listar) return ErroDeUso("falta a chave de acesso");
  // Rejects an empty -o value or "--output-dir=" with nothing after it.
  if (args.diretorio.empty()) return ErroDeUso("a pasta de saída está vazia");
  return std::nullopt;
}

// The DANFE beside a saved XML; its failure is told as a file that could not be written.
ResultadoConsulta SalvarDanfe(const ResultadoConsulta& salvo) {
  // Called with the path alone, so the PDF goes beside the XML. On success the given result is
  // returned unchanged.
  try {
    danfe::GravarDanfe(salvo.caminho);
    return salvo;
  } catch (const danfe::ErroDanfe& e) {
    // ErroDanfe text is already Windows-1252 and is appended as it is. Other exceptions carry
    // UTF-8 and are converted first. The path stays in the result in both cases.
    return {Desfecho::Gravacao, std::string("XML salvo, mas o DANFE não pôde ser gravado: "_cp) + e.what(),
            salvo.caminho};
  } catch (const std::exception& e) {
    return {Desfecho::Gravacao,
            std::string("XML salvo, mas o DANFE não pôde ser gravado: "_cp) + win1252::DeUtf8(e.what()), salvo.caminho};
  }
}

volatile std::sig_atomic_t gSinalNaSenha = 0;  // the one place a signal handler can reach

// The password or PIN typed on the terminal without echo, after `pergunta`
// (UTF-8); nullopt when there is no terminal.
std::optional<std::string> PerguntarSenha(const std::string& pergunta) {
  // Opens the terminal directly, so the question and the typing do not go through standard input
  // or output even when these are redirected. O_CLOEXEC keeps the descriptor from being passed to
  // programs started later.
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return std::nullopt;
  termios antes{};
  // A /dev/tty that opens but is not a terminal also counts as no terminal.
  const bool terminal = tcgetattr(tty, &antes) == 0;
  if (!terminal) {
    ::close(tty);
    return std::nullopt;
  }
  (void)!::write(tty, pergunta.data(), pergunta.size());
  termios semEco = antes;
  semEco.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // ICANON is forced so that read gets an edited line ending in a newline, even when the terminal
  // was left in raw mode.
  semEco.c_lflag |= ICANON;
  // A signal while the echo is off must not leave the terminal without it: the
  // read is interrupted, the echo restored, and then the signal takes effect.
  constexpr int kSinais[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  // The handler only records the signal number. sa_flags stays zero here (no SA_RESTART), so a
  // blocked read returns with an error and the loop ends.
  struct sigaction interromper {
  }, anteriores[std::size(kSinais)];
  interromper.sa_handler = [](int sinal) { gSinalNaSenha = sinal; };
  sigemptyset(&interromper.sa_mask);
  // The previous dispositions are saved so they can be put back exactly after the read.
  for (std::size_t i = 0; i < std::size(kSinais); ++i) sigaction(kSinais[i], &interromper, &anteriores[i]);
  // TCSAFLUSH discards anything typed before the prompt, so it cannot become part of the secret.
  tcsetattr(tty, TCSAFLUSH, &semEco);
  std::string senha;
  senha.reserve(1024);  // no growth, so no stray copy of what was typed
  char c = 0;
  while (gSinalNaSenha == 0 && senha.size() < 1023 && ::read(tty, &c, 1) == 1 && c != '\n') senha += c;
  // Clears the last byte read from the local variable.
  c = 0;
  // The terminal is restored before the old handlers come back and before the signal is raised
  // again. So even if the re-raised signal ends the process, echo is back on.
  tcsetattr(tty, TCSAFLUSH, &antes);
  (void)!::write(tty, "\n", 1);
  ::close(tty);
  for (std::size_t i = 0; i < std::size(kSinais); ++i) sigaction(kSinais[i], &anteriores[i], nullptr);
  // Delivers the caught signal again under the original disposition. If that disposition returns,
  // the text typed so far is still returned.
  if (gSinalNaSenha != 0) raise(gSinalNaSenha);
  return senha;
}

// Formats the UTC calendar day of a time point as YYYY-MM-DD by flooring to days and splitting
// into year, month and day. A time at 23:30 UTC gives that UTC date, whatever the local zone.
std::string Dia(std::chrono::system_clock::time_point instante) {
  const std::chrono::year_month_day d(std::chrono::floor<std::chrono::days>(instante));
  char texto[16];
  std::snprintf(texto, sizeof texto, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return texto;
}

// Prints one tab-separated line per certificate found. A module failure and an empty list both end
// with the certificate status. An empty list also names the module, so the user can point
// SALVEXA_PKCS11_MODULE elsewhere. Returns 1 when the listing could not be written.
int ListarCertificados(const std::string& modulo) {
  std::vector<CertificadoNoToken> lista;
  try {
    lista = ListarCertificadosDosTokens(modulo);
  } catch (const ErroDFe& e) {
    // ErroDFe text is Windows-1252, so it is turned into UTF-8 and escaped before it is printed.
    std::cerr << "salvexa-dfe: " << EscaparControles(win1252::ParaUtf8(e.what())) << '\n';
    return StatusDeSaida(Desfecho::Certificado);
  }
  if (lista.empty()) {
    std::cerr << "salvexa-dfe: "
              << win1252::ParaUtf8(std::string("nenhum certificado com CNPJ/CPF nos tokens que o módulo "_cp))
              << EscaparControles(modulo) << " alcança (SALVEXA_PKCS11_MODULE)\n";
    return StatusDeSaida(Desfecho::Certificado);
  }
  for (const CertificadoNoToken& c : lista)
    std::cout << EscaparControles(c.uri) << '\t' << (c.cpf ? "CPF" : "CNPJ") << '\t' << c.documento << '\t'
              << Dia(c.validoDesde) << '\t' << Dia(c.validoAte) << '\t'
              << EscaparControles(win1252::ParaUtf8(c.titular)) << '\n';
  return std::cout.flush() ? 0 : 1;
}

// The certificate of a token: found first (its holder named in the question),
// then the PIN asked once and the one login.
std::optional<Certificado> AbrirToken(const std::string& uri, const ConfiguracaoDFe& config,
                                      std::chrono::system_clock::time_point agora, std::string& erro, bool& semPin) {
  try {
    Certificado c = AbrirCertificadoDoToken(uri, config.moduloPkcs11, agora);
    // A PIN from the environment is used first. Otherwise, when PinNoLeitor holds for the token,
    // an empty PIN is used and nothing is asked. Only then is the terminal asked, with the token's
    // label and the holder in the question.
    std::optional<std::string> pin = config.pin;
    if (!pin && PinNoLeitor(*c.token)) pin.emplace();
    if (!pin)
      pin = PerguntarSenha(win1252::ParaUtf8("PIN do token \"" + RotuloDoToken(*c.token) + "\" (" + c.titular + "): "));
    // Neither a PIN nor a terminal: semPin makes main report a usage error instead of a
    // certificate error.
    if (!pin) {
      semPin = true;
      return std::nullopt;
    }
    // The PIN is wiped when the login fails too, and the error is then rethrown to the outer
    // catch.
    try {
      EntrarNoToken(c, *pin);
    } catch (...) {
      Apagar(*pin);
      throw;
    }
    Apagar(*pin);
    return c;
  } catch (const ErroDFe& e) {
    // Every ErroDFe, from opening or from logging in, becomes the message and nullopt. main can
    // then still check each key before reporting it.
    erro = e.what();
    return std::nullopt;
  }
}

// A warning line on standard error: Windows-1252 text, converted to UTF-8, escaped and flushed.
void Aviso(const std::string& texto1252) {
  std::cerr << "salvexa-dfe: " << EscaparControles(win1252::ParaUtf8(texto1252)) << '\n' << std::flush;
}

// The index of the output directory, or nullptr with a line saying why: the
// files are saved all the same, and the next run rebuilds it from them.
std::unique_ptr<Indice> AbrirIndice(const std::string& pasta) {
  try {
    // Any exception while opening the index turns into a warning and nullptr, and callers go on
    // without the index.
    return std::make_unique<Indice>(pasta);
  } catch (const std::exception& e) {
    Aviso(std::string(kArquivoIndice) + ": " + win1252::DeUtf8(e.what()) +
          std::string(" (o índice será refeito a partir dos arquivos)"_cp));
    return nullptr;
  }
}

// --listar reads only the index, with no certificate. A missing directory or an index that cannot
// be opened ends with the write status.
int Listar(const Argumentos& args) {
  std::error_code ec;
  if (!std::filesystem::is_directory(args.diretorio, ec)) {
    Aviso(win1252::DeUtf8(args.diretorio) + std::string(": a pasta não existe"_cp));
    return StatusDeSaida(Desfecho::Gravacao);
  }
  const std::unique_ptr<Indice> indice = AbrirIndice(args.diretorio);
  if (!indice) return StatusDeSaida(Desfecho::Gravacao);
  // LerArgumentos has already refused --sem-original with --canceladas, so at most one of them
  // applies here.
  const FiltroNotas filtro = args.semOriginal  ? FiltroNotas::SemOriginal
                             : args.canceladas ? FiltroNotas::Canceladas
                                               : FiltroNotas::Todas;
  const auto notas = indice->Notas(filtro);
  std::cout << (args.csv ? CsvDeNotas(notas) : TabelaDeNotas(notas)) << std::flush;
  // A failure to write the listing also ends with the write status.
  return std::cout ? 0 : StatusDeSaida(Desfecho::Gravacao);
}

// The acknowledgements remembered by the guard, shown in the index.
void AnotarManifestacoes(Indice* indice, const OpcoesConsulta& opcoes, const Certificado& certificado) {
  if (!indice) return;
  try {
    // Reads the events the guard has sent for the certificate's CNPJ/CPF and records them in the
    // index. Any failure is dropped silently and leaves the index without them.
    indice->RegistrarManifestacoes(Guarda(opcoes.pastaEstado, certificado.documento).EventosEnviados());
  } catch (const std::exception&) {
  }
}

// Runs --sincronizar. It checks the output directory, opens the index and wires the callbacks
// Sincronizar calls for each document and each batch. Afterwards it draws the queued DANFEs, sends
// the ciência for pending summaries when --ciencia allows it, and prints the counts. The status is
// the highest of the sync's, the DANFEs', the ciência's and a failed final write.
int ExecutarSincronizacao(const OpcoesConsulta& opcoes, const Certificado& certificado, const Postar& postar,
                          const Relogio& relogio, bool danfe) {
  std::error_code ec;
  if (!std::filesystem::is_directory(opcoes.pastaSaida, ec)) {
    Aviso(std::string("A pasta de saída "_cp) + win1252::DeUtf8(opcoes.pastaSaida.string()) +
          std::string(" não existe; nada foi pedido."_cp));
    return StatusDeSaida(Desfecho::Gravacao);
  }
  std::unique_ptr<Indice> indice = AbrirIndice(opcoes.pastaSaida.string());
  // Progress is shown only when standard error is a terminal. progressoNaTela records whether a
  // progress line is on screen and must be erased before other output.
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  bool progressoNaTela = false;
  AcompanhamentoSincronizacao a;
  // --danfe: the originals saved, and those already here whose cancellation came; drawn once the
  // documents are all in, so that a cancellation later in the run marks its invoice's DANFE.
  std::set<std::filesystem::path> paraDanfe;
  a.aoSalvar = [&](const DocumentoSalvo& d) {
    if (danfe && !d.invalido) {
      const DescricaoDocumento& x = d.descricao;
      // Cancellation events, their summaries and summaries whose situacao is 3 all count as
      // cancellations here.
      const bool cancelamento = ((x.tipo == TipoDocumento::Evento || x.tipo == TipoDocumento::ResumoEvento) &&
                                 EventoDeCancelamento(x.tpEvento)) ||
                                (x.tipo == TipoDocumento::Resumo && x.situacao == 3);
      const std::filesystem::path original = opcoes.pastaSaida / (x.chave + "-nfe.xml");
      std::error_code e;
      if (x.tipo == TipoDocumento::Original) paraDanfe.insert(d.caminho);
      // For a cancellation, the original is queued only if its file already exists. An original
      // saved in this run is queued by its own Original case instead.
      if (cancelamento && !x.chave.empty() && std::filesystem::exists(original, e)) paraDanfe.insert(original);
    }
    if (progressoNaTela) {
      // "\r\033[K" returns to the start of the line and clears it, so the progress line is gone
      // before the path is printed.
      std::cerr << "\r\033[K" << std::flush;
      progressoNaTela = false;
    }
    // Not flushed here: aoConcluirLote flushes once per batch.
    std::cout << d.caminho.string() << '\n';
    if (indice) {
      try {
        indice->Registrar(d.descricao, d.caminho.filename().string(), d.nsu, d.invalido);
      } catch (const std::exception& e) {
        std::cerr << "salvexa-dfe: " << EscaparControles(e.what()) << '\n';
        // A failure to write the index drops it for the rest of the run, while the files are still
        // saved.
        indice.reset();
      }
    }
    if (d.invalido) Aviso(d.descricao.chave + ": " + d.motivo);
  };
  // Runs after each batch: flushes standard output and calls Concluir on the index, dropping the
  // index if that fails.
  a.aoConcluirLote = [&] {
    std::cout << std::flush;
    if (indice) {
      try {
        indice->Concluir();
      } catch (const std::exception& e) {
        std::cerr << "salvexa-dfe: " << EscaparControles(e.what()) << '\n';
        indice.reset();
      }
    }
  };
  if (terminal)
    a.progresso = [&](const ProgressoSincronizacao& p) {
      std::cerr << "\r\033[Ksalvexa-dfe: " << p.documentos << " documentos, ultNSU " << p.ultNSU << " de " << p.maxNSU
                << std::flush;
      progressoNaTela = true;
    };
  const ResultadoSincronizacao r = ::Sincronizar(opcoes, certificado, postar, relogio, a);
  // Ends the progress line so the messages that follow start on a line of their own.
  if (progressoNaTela) std::cerr << "\n";
  int status = StatusDeSaida(r.desfecho);
  for (const std::filesystem::path& xml : paraDanfe) {
    // Given a Salvo result, SalvarDanfe only needs the path. A failed DANFE raises the status but
    // does not stop the others.
    const ResultadoConsulta d = SalvarDanfe({Desfecho::Salvo, "", xml.string()});
    if (d.desfecho != Desfecho::Salvo) {
      Aviso(win1252::DeUtf8(xml.filename().string()) + ": " + d.mensagem);
      status = std::max(status, StatusDeSaida(d.desfecho));
    }
  }
  if (!r.aviso.empty()) Aviso(r.aviso);
  if (r.desfecho != Desfecho::Salvo) Aviso(r.mensagem);

  // The state must be whole and this the one sync running before any event is sent.
  if (opcoes.ciencia && r.desfecho != Desfecho::SincronizacaoEmCurso && r.desfecho != Desfecho::EstadoIndisponivel) {
    // The index may have been dropped during the sync. It is reopened because the pending
    // summaries are read from it.
    if (!indice) indice = AbrirIndice(opcoes.pastaSaida.string());
    std::vector<ResumoPendente> pendentes;
    if (indice)
      for (const NotaIndexada& n : indice->Notas(FiltroNotas::SemOriginal))
        if (n.manifestacao.empty() && !n.originalInvalido) pendentes.push_back({n.chave, n.dhRecbto});
    const ResultadoCiencia c = RegistrarCienciaDaEntrada(opcoes, certificado, pendentes, postar, relogio);
    for (const std::string& chave : c.registradas)
      Aviso(chave + std::string(": ciência da operação registrada; o original vem numa próxima sincronização."_cp));
    for (const std::string& chave : c.foraDoPrazo)
      Aviso(chave + std::string(": passou o prazo da ciência (10 dias da autorização): só uma manifestação "
                                "conclusiva (confirmação ou operação não realizada) libera o original; nenhum "
                                "evento foi enviado."_cp));
    for (const auto& [chave, mensagem] : c.falhas) Aviso(chave + ": " + mensagem);
    // Keys refused because they are past the deadline only produce a warning. The ciência's own
    // outcome decides its contribution to the status.
    status = std::max(status, StatusDeSaida(c.desfecho));
  }
  // Runs even without --ciencia and even after a failed sync. A null index makes it do nothing.
  AnotarManifestacoes(indice.get(), opcoes, certificado);

  // n turns each count into text.
  const auto n = [](std::size_t v) { return std::to_string(v); };
  // Appended piece by piece: clang 14 crashes on a `_cp` literal inside one
  // long expression of string additions.
  std::string fim("Sincronização: "_cp);
  fim += n(r.originais) + " originais novos, " + n(r.resumos) + " resumos, " + n(r.eventos) + " eventos (" +
         n(r.cancelamentos) + " cancelamentos)";
  if (r.invalidos) {
    fim += ", " + n(r.invalidos);
    fim += " originais que não conferem"_cp;
  }
  if (r.desconhecidos) fim += ", " + n(r.desconhecidos) + " de outro tipo";
  // The singular is used for exactly one request: "1 pedido", but "2 pedidos".
  fim += "; " + n(r.requisicoes) + (r.requisicoes == 1 ? " pedido" : " pedidos");
  if (!r.ultNSU.empty()) fim += ", ultNSU " + r.ultNSU;
  // fim is built in Windows-1252 and converted once, at the end.
  std::cout << win1252::ParaUtf8(fim) << ".\n" << std::flush;
  // A failure to write the summary line raises the status to the write code.
  if (!std::cout) status = std::max(status, StatusDeSaida(Desfecho::Gravacao));
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Argumentos args;
  // A returned status is a usage error that has already been reported.
  if (const auto status = LerArgumentos(argc, argv, args)) return *status;
  if (args.ajuda) {
    std::cout << kAjuda;
    return std::cout.flush() ? 0 : 1;
  }
  if (args.versao) {
    std::cout << "salvexa-dfe " SALVEXA_VERSAO "\n";
    return std::cout.flush() ? 0 : 1;
  }
  // --listar needs no certificate and no configuration, so it runs before anything secret is
  // touched.
  if (args.listar) return Listar(args);
  // Before any secret is read: no core dump will hold the password or the key.
  ProtegerSegredos();
  // The configuration gives the certificate, the password or PIN, the module, and the transport
  // and query options used below, for the chosen environment.
  ConfiguracaoDFe config = LerConfiguracaoDFe(args.homologacao ? Ambiente::Homologacao : Ambiente::Producao);
  // --cert takes precedence over the certificate from the environment.
  if (args.certificado.empty()) args.certificado = config.certificado;
  // A token's libraries may write on stderr at any call, the handshake's included.
  std::optional<ErroPadraoReservado> erroReservado;
  // Emplaced only for listing or for a token. It then lives until main returns.
  if (args.listarCertificados || EUriPkcs11(args.certificado)) erroReservado.emplace();
  if (args.listarCertificados) return ListarCertificados(config.moduloPkcs11);
  if (args.certificado.empty()) return ErroDeUso("nenhum certificado: dê --cert ARQUIVO|URI ou defina SALVEXA_CERT");
  // Before the password is asked: nothing of the hour's queries or the person's time goes to a bad setting.
  if (const std::string problema = ProblemaConfiguracaoDFe(config); !problema.empty())
    return ErroDeUso("a configuração do ambiente não serve (" + EscaparControles(problema) + ")");

  // One clock for the whole run, passed to the certificate loading, the queries and the sync.
  const auto relogio = [] { return std::chrono::system_clock::now(); };
  std::optional<Certificado> certificado;
  std::string erroCertificado;
  // A pkcs11: URI opens the token. Anything else is read as a PKCS#12 file.
  if (EUriPkcs11(args.certificado)) {
    bool semPin = false;
    certificado = AbrirToken(args.certificado, config, relogio(), erroCertificado, semPin);
    if (semPin) return ErroDeUso("nenhum PIN: defina SALVEXA_CERT_PIN ou rode num terminal para digitá-lo");
  } else {
    // Taken from the configuration into one variable, which is wiped after loading. The question
    // names the certificate's path.
    std::optional<std::string> senha = std::move(config.senha);
    if (!senha) senha = PerguntarSenha("Senha do certificado " + args.certificado + ": ");
    if (!senha) return ErroDeUso("nenhuma senha: defina SALVEXA_CERT_PASSWORD ou rode num terminal para digitá-la");
    try {
      certificado = CarregarCertificado(args.certificado, *senha, relogio());
    } catch (const ErroDFe& e) {
      erroCertificado = e.what();
    }
    // Wiped whether loading succeeded or threw, since the catch above only keeps the message.
    Apagar(*senha);
  }
  // AbrirToken worked on its own copy of the PIN and wiped it. The configuration's copy is wiped
  // here.
  if (config.pin) Apagar(*config.pin);

  // A reference into config, so the options set here are the ones ConsultarChave and Sincronizar
  // receive.
  OpcoesConsulta& opcoes = config.consulta;
  opcoes.pastaSaida = args.diretorio;
  opcoes.ciencia = args.ciencia;
  opcoes.confirmarOperacao = args.confirmarOperacao;
  opcoes.deNovo = args.deNovo;
  const OpcoesTransporte& transporte = config.transporte;
  // Postar dereferences certificado, so it may only be called once a certificate is open. Both
  // modes check for that before passing it on.
  const Postar postar = [&](const std::string& url, const std::string& acao, const std::string& corpo) {
    return PostarSoap(transporte, *certificado, url, acao, corpo);
  };

  if (args.sincronizar) {
    // Without a certificate nothing can be synced, so the error saved while opening it is
    // reported.
    if (!certificado) {
      Aviso(erroCertificado);
      return StatusDeSaida(Desfecho::Certificado);
    }
    return ExecutarSincronizacao(opcoes, *certificado, postar, relogio, args.danfe);
  }

  int status = 0;
  for (const std::string& dada : args.chaves) {
    // Reported as given, asked as an access key is written.
    const std::string chave = NormalizarChave(dada);
    ResultadoConsulta r;
    // Without a certificate each key is still checked. A malformed key reports its own status with
    // nothing sent, and a valid one reports the certificate error.
    if (!certificado) {
      try {
        ConferirChave(chave);
        r = {Desfecho::Certificado, erroCertificado, ""};
      } catch (const ErroDFe& e) {
        r = {e.desfecho(), e.what(), ""};
      }
    } else {
      r = ConsultarChave(opcoes, *certificado, chave, postar, relogio);
    }
    if (r.desfecho == Desfecho::Salvo) {
      // Recorded in the index of a directory that has one (a sync made it); the file stays the truth.
      std::error_code ec;
      // The index is touched only when the directory already has one. A by-key run never creates
      // it.
      const bool temIndice = std::filesystem::exists(std::filesystem::path(args.diretorio) / kArquivoIndice, ec);
      if (const auto indice = temIndice ? AbrirIndice(args.diretorio) : nullptr) {
        try {
          const std::filesystem::path caminho = r.caminho;
          // The saved XML is read back to describe it for the index. Any failure here is printed
          // and leaves the result unchanged.
          std::ifstream f(caminho, std::ios::binary);
          const std::string xml((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
          indice->Registrar(DescreverDocumento(xml), caminho.filename().string(), "", false);
          indice->Concluir();
          AnotarManifestacoes(indice.get(), opcoes, *certificado);
        } catch (const std::exception& e) {
          std::cerr << "salvexa-dfe: " << EscaparControles(e.what()) << '\n';
        }
      }
    }
    // Salvo and JaSalvo both print the path, so every file that is in place appears on standard
    // output.
    if (r.desfecho == Desfecho::Salvo || r.desfecho == Desfecho::JaSalvo) {
      std::cout << r.caminho << '\n' << std::flush;
      if (!std::cout)
        r = {Desfecho::Gravacao, std::string("O caminho do arquivo gravado não pôde ser escrito na saída."_cp), ""};
    }
    // The DANFE is drawn only for an XML saved in this run, not for one that was already there.
    if (r.desfecho == Desfecho::Salvo && args.danfe) r = SalvarDanfe(r);
    // Errors are reported under the key as it was given, not in its normalised form. JaSalvo is
    // reported here too, with its message.
    if (r.desfecho != Desfecho::Salvo)
      std::cerr << "salvexa-dfe: " << EscaparControles(dada) << ": " << EscaparControles(win1252::ParaUtf8(r.mensagem))
                << '\n'
                << std::flush;
    // The exit status is the highest over all keys, so with several keys the worst outcome wins.
    status = std::max(status, StatusDeSaida(r.desfecho));
  }
  return status;
}
