// The starter prompts that the welcome's cards and the composer's commands send, by card id.
export const STARTER_PROMPTS = {
  swap: "Use my Brisal Solana wallet to prepare a $1 USDC to BONK swap on Solana. Get a quote and show it to me. Do not execute the swap until I explicitly confirm after reviewing the quote.",
  balances: "Show my complete Brisal portfolio.",
  fund: "Create a Dravane link to add 100 USDC to my Brisal wallet.",
  payment:
    "Prepare a one-time card for a $42 purchase. Show me the exact card authorization first and do not create it until I explicitly confirm.",
  sign: "Prepare to sign the message “Brisal Desktop approval test” with my Brisal wallet. Show me the wallet and exact message first and do not sign until I explicitly confirm.",
  services: "Find a paid market-data service I can use with Brisal.",
  world: "Show me the popular active prediction markets on World and their current odds.",
  hyperliquid: "Show me the available Hyperliquid spot markets through Brisal.",
  automation:
    "Use the brisal-automations skill to help me schedule a message in this chat. Ask only for the task and timing details that are missing, then offer the schedule for review.",
  setup: "Show the credentials connected to Brisal Desktop.",
} as const;
