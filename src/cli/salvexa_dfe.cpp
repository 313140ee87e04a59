// salvexa-dfe: the original, signed XML of NF-e by access key from the
// national distribution service, with the company's A1 certificate.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dfe/Certificado.h"
#include "dfe/Configuracao.h"
#include "dfe/Consulta.h"
#include "dfe/Desfecho.h"
#include "dfe/Transporte.h"
#include "util/ChaveAcesso.h"
#include "util/Win1252.h"

namespace {

constexpr std::string_view kAjuda = R"(Uso: salvexa-dfe [opções] CHAVE...
     salvexa-dfe [opções] @ARQUIVO     (uma chave por linha)
     salvexa-dfe [opções] -            (as chaves da entrada padrão)

Obtém o XML original, assinado, de cada NF-e cuja chave de acesso é dada, no
serviço de distribuição do Ambiente Nacional (NFeDistribuicaoDFe), com o
certificado digital ICP-Brasil A1 da empresa (arquivo PKCS#12), e o grava como
"<chave>-nfe.xml", byte a byte como o serviço o enviou, depois de conferir que
a chave é a pedida e que a assinatura do emitente confere.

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
falhou, "salvexa-dfe: CHAVE: motivo", na ordem dada. Uma chave cujo arquivo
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

Opções:
  -o, --output-dir PASTA  grava os arquivos XML em PASTA (padrão: a pasta atual)
      --cert ARQUIVO      o certificado (PKCS#12, .pfx ou .p12; padrão: $SALVEXA_CERT)
      --ciencia           consente em registrar a ciência da operação (210210)
                          quando o serviço entrega só o resumo
      --confirmar-operacao  consente em registrar a confirmação da operação
                          (210200) quando o prazo da ciência já passou
      --de-novo           consulta também as chaves já salvas na pasta de saída
      --homologacao       usa o ambiente de homologação (testes) dos serviços
  -h, --help              mostra esta ajuda e termina
      --version           mostra a versão e termina

Ambiente:
  SALVEXA_CERT           o arquivo do certificado, quando --cert não é dado
  SALVEXA_CERT_PASSWORD  a senha dele; senão ela é pedida no terminal (sem
                         eco). Nunca é lida da linha de comando.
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
      senha e nenhum terminal para pedi-la, SALVEXA_CA ilegível, arquivo de
      chaves ilegível
  3   o certificado não pode ser usado: arquivo ilegível, senha errada, sem
      certificado ou chave privada, vencido, sem CNPJ/CPF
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
      confere, uso não autorizado, docZip corrompido ou grande demais
  9   erro de comunicação: conexão, TLS (servidor não confiável, certificado
      recusado), tempo esgotado, status HTTP, resposta que não é do serviço
  10  o arquivo não pôde ser gravado
  11  a manifestação foi registrada, mas o serviço ainda não liberou o XML:
      tente de novo depois do horário dado
  12  o evento foi recusado pelo serviço (fora do prazo 596, NF-e cancelada
      650, manifestação conclusiva já registrada 655, ...)
  13  o controle de uso não pôde ser mantido ou não é confiável (arquivo
      ilegível, de outro usuário, alterável por outros, com linha
      desconhecida, ou trava presa por outra execução por mais de 10
      segundos): nada foi enviado
  14  o protocolo do documento não é de uso autorizado (cStat diferente de
      100, 150 e 120): nada foi gravado
  15  quem assinou o documento não é o emitente, ou a cadeia do certificado
      dele não é da ICP-Brasil (uma falsificação): nada foi gravado
  16  a cadeia do certificado de quem assinou não pode ser montada com as
      autoridades que o programa conhece: nada foi gravado
  17  a resposta não é sobre o que foi pedido: resumo de outra chave, outro
      ambiente, resposta de evento de outra chave ou tipo (nada gravado,
      nenhum evento enviado)
  18  só o resumo, e o prazo da ciência (10 dias) já passou: só a confirmação
      da operação (--confirmar-operacao) libera o XML
)";

constexpr int kUso = 2;

struct Argumentos {
  std::vector<std::string> chaves;  // as given, one per key
  std::string diretorio = ".";
  std::string certificado;
  bool ciencia = false, confirmarOperacao = false, deNovo = false, homologacao = false, ajuda = false, versao = false;
};

int ErroDeUso(const std::string& mensagem) {
  std::cerr << "salvexa-dfe: " << mensagem << "\nUse 'salvexa-dfe --help' para ver as opções.\n";
  return kUso;
}

// The keys of a list as a spreadsheet exports them: one a line, blank lines
// and "#" comments skipped.
void LerListaDeChaves(std::istream& entrada, std::vector<std::string>& chaves) {
  std::string linha;
  while (std::getline(entrada, linha)) {
    const std::size_t inicio = linha.find_first_not_of(" \t\r");
    if (inicio == std::string::npos || linha[inicio] == '#') continue;
    chaves.push_back(linha);
  }
}

// Control characters escaped, so that one key's report stays one line.
std::string UmaLinha(std::string_view texto) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (char c : texto) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) {
      s += "\\x";
      s += kHex[b >> 4];
      s += kHex[b & 15];
    } else {
      s += c;
    }
  }
  return s;
}

std::optional<int> LerArgumentos(int argc, char** argv, Argumentos& args) {
  bool soChaves = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const bool opcao = !soChaves && a.size() > 1 && a[0] == '-';
    if (!opcao && a == "-") {
      LerListaDeChaves(std::cin, args.chaves);
    } else if (!opcao && a.size() > 1 && a[0] == '@') {
      std::ifstream lista{std::string(a.substr(1))};
      if (!lista) return ErroDeUso("não foi possível ler a lista de chaves " + UmaLinha(a.substr(1)));
      LerListaDeChaves(lista, args.chaves);
      if (lista.bad()) return ErroDeUso("erro ao ler a lista de chaves " + UmaLinha(a.substr(1)));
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
    } else if (a == "-o" || a == "--output-dir" || a == "--cert") {
      if (i + 1 >= argc) return ErroDeUso("a opção " + std::string(a) + " precisa de um valor");
      (a == "--cert" ? args.certificado : args.diretorio) = argv[++i];
    } else if (a.starts_with("--output-dir=")) {
      args.diretorio = std::string(a.substr(13));
    } else if (a.starts_with("--cert=")) {
      args.certificado = std::string(a.substr(7));
    } else if (a.starts_with("--senha") || a.starts_with("--password")) {
      return ErroDeUso(
          "a senha nunca é lida da linha de comando: defina SALVEXA_CERT_PASSWORD ou digite-a quando for pedida");
    } else {
      return ErroDeUso("opção desconhecida " + UmaLinha(a));
    }
  }
  if (args.ajuda || args.versao) return std::nullopt;
  if (args.chaves.empty()) return ErroDeUso("falta a chave de acesso");
  if (args.diretorio.empty()) return ErroDeUso("a pasta de saída está vazia");
  return std::nullopt;
}

volatile std::sig_atomic_t gSinalNaSenha = 0;  // the one place a signal handler can reach

// The password typed on the terminal without echo; nullopt when there is no terminal.
std::optional<std::string> PerguntarSenha(const std::string& arquivo) {
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return std::nullopt;
  termios antes{};
  const bool terminal = tcgetattr(tty, &antes) == 0;
  if (!terminal) {
    ::close(tty);
    return std::nullopt;
  }
  const std::string pergunta = "Senha do certificado " + arquivo + ": ";
  (void)!::write(tty, pergunta.data(), pergunta.size());
  termios semEco = antes;
  semEco.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  semEco.c_lflag |= ICANON;
  // A signal while the echo is off must not leave the terminal without it: the
  // read is interrupted, the echo restored, and then the signal takes effect.
  constexpr int kSinais[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  struct sigaction interromper {
  }, anteriores[std::size(kSinais)];
  interromper.sa_handler = [](int sinal) { gSinalNaSenha = sinal; };
  sigemptyset(&interromper.sa_mask);
  for (std::size_t i = 0; i < std::size(kSinais); ++i) sigaction(kSinais[i], &interromper, &anteriores[i]);
  tcsetattr(tty, TCSAFLUSH, &semEco);
  std::string senha;
  char c = 0;
  while (gSinalNaSenha == 0 && ::read(tty, &c, 1) == 1 && c != '\n') senha += c;
  tcsetattr(tty, TCSAFLUSH, &antes);
  (void)!::write(tty, "\n", 1);
  ::close(tty);
  for (std::size_t i = 0; i < std::size(kSinais); ++i) sigaction(kSinais[i], &anteriores[i], nullptr);
  if (gSinalNaSenha != 0) raise(gSinalNaSenha);
  return senha;
}

}  // namespace

int main(int argc, char** argv) {
  Argumentos args;
  if (const auto status = LerArgumentos(argc, argv, args)) return *status;
  if (args.ajuda) {
    std::cout << kAjuda;
    return std::cout.flush() ? 0 : 1;
  }
  if (args.versao) {
    std::cout << "salvexa-dfe " SALVEXA_VERSAO "\n";
    return std::cout.flush() ? 0 : 1;
  }
  ConfiguracaoDFe config = LerConfiguracaoDFe(args.homologacao ? Ambiente::Homologacao : Ambiente::Producao);
  if (args.certificado.empty()) args.certificado = config.certificado;
  if (args.certificado.empty()) return ErroDeUso("nenhum certificado: dê --cert ARQUIVO ou defina SALVEXA_CERT");

  std::optional<std::string> senha = std::move(config.senha);
  if (!senha) senha = PerguntarSenha(args.certificado);
  if (!senha) return ErroDeUso("nenhuma senha: defina SALVEXA_CERT_PASSWORD ou rode num terminal para digitá-la");

  const auto relogio = [] { return std::chrono::system_clock::now(); };
  std::optional<Certificado> certificado;
  std::string erroCertificado;
  try {
    certificado = CarregarCertificado(args.certificado, *senha, relogio());
  } catch (const ErroDFe& e) {
    erroCertificado = e.what();
  }
  senha->assign(senha->size(), '\0');

  OpcoesConsulta& opcoes = config.consulta;
  opcoes.pastaSaida = args.diretorio;
  opcoes.ciencia = args.ciencia;
  opcoes.confirmarOperacao = args.confirmarOperacao;
  opcoes.deNovo = args.deNovo;
  const OpcoesTransporte& transporte = config.transporte;
  if (const std::string problema = ProblemaConfiguracaoDFe(config); !problema.empty())
    return ErroDeUso("a configuração do ambiente não serve (" + UmaLinha(problema) + ")");
  const Postar postar = [&](const std::string& url, const std::string& acao, const std::string& corpo) {
    return PostarSoap(transporte, *certificado, url, acao, corpo);
  };

  int status = 0;
  for (const std::string& dada : args.chaves) {
    // Reported as given, asked as an access key is written.
    const std::string chave = NormalizarChave(dada);
    ResultadoConsulta r;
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
    if (r.desfecho == Desfecho::Salvo || r.desfecho == Desfecho::JaSalvo) {
      std::cout << r.caminho << '\n' << std::flush;
      if (!std::cout)
        r = {Desfecho::Gravacao, std::string("O caminho do arquivo gravado não pôde ser escrito na saída."_cp), ""};
    }
    if (r.desfecho != Desfecho::Salvo)
      std::cerr << "salvexa-dfe: " << UmaLinha(dada) << ": " << UmaLinha(win1252::ParaUtf8(r.mensagem)) << '\n'
                << std::flush;
    status = std::max(status, StatusDeSaida(r.desfecho));
  }
  return status;
}
